#version 440
// A breathing speech bubble that merges smoothly with a small droplet and its tail.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 viewportSize;
    vec4 mainCircle;
    vec4 smallCircle;
    vec4 tailCircle;
    float phase;
    vec4 baseColor;
    vec4 edgeColor;
    float edgeWidth;
    vec2 keyLightDirection;
    vec2 fillLightDirection;
};

float smoothUnion(float a, float b, float w)
{
    float h = clamp(0.5 + 0.5 * (b - a) / w, 0.0, 1.0);
    return mix(b, a, h) - w * h * (1.0 - h);
}

float distanceAt(vec2 q)
{
    vec2 l = q - mainCircle.xy;
    float theta = atan(l.y, l.x);
    float breath = 1.15 * sin(phase + 2.0 * theta) + 0.65 * cos(phase - 3.0 * theta);
    float dMain = length(l / vec2(1.0, 0.88)) - mainCircle.z - breath;
    float D = dMain;
    if (smallCircle.z > 0.01)
        D = smoothUnion(dMain, length((q - smallCircle.xy) / vec2(1.0, 0.9)) - smallCircle.z, 20.0);
    if (tailCircle.z > 0.01)
        D = min(D, smoothUnion(dMain, length((q - tailCircle.xy) / vec2(1.0, 0.9)) - tailCircle.z, 20.0));
    return D;
}

void main()
{
    vec2 q = qt_TexCoord0 * viewportSize;
    float D = distanceAt(q);
    float aa = max(fwidth(D), 0.5);
    float coverage = 1.0 - smoothstep(-aa, aa, D);
    float depth = clamp(-D / max(6.0 * edgeWidth, 0.001), 0.0, 1.0);
    float facing = sqrt(depth * (2.0 - depth));
    float fresnel = pow(1.0 - facing, 5.0);
    vec2 gradient = vec2(distanceAt(q + vec2(0.5, 0.0)) - distanceAt(q - vec2(0.5, 0.0)),
                         distanceAt(q + vec2(0.0, 0.5)) - distanceAt(q - vec2(0.0, 0.5)));
    vec2 normal = gradient / max(length(gradient), 0.001);
    float key = pow(max(dot(normal, normalize(keyLightDirection)), 0.0), 2.0);
    float fill = pow(max(dot(normal, normalize(fillLightDirection)), 0.0), 2.0);
    float lighting = clamp(0.04 + 0.96 * key + 0.72 * fill, 0.0, 1.0);
    vec4 reflection = edgeColor * fresnel * lighting;
    vec4 surface = reflection + baseColor * (1.0 - reflection.a);
    fragColor = surface * coverage * qt_Opacity;
}

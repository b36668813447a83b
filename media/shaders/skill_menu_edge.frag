#version 440
// A horizontal capsule with a feathered outer edge and an optional white glow; the item
// extends paddingPixels beyond the capsule on every side.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 capsuleSize;
    vec2 outwardDirection;
    float paddingPixels;
    vec4 baseColor;
    float glowOpacity;
};

void main()
{
    vec2 q = qt_TexCoord0 * (capsuleSize + 2.0 * paddingPixels) - paddingPixels;
    float r = capsuleSize.y / 2.0;
    float D = length(q - vec2(clamp(q.x, r, capsuleSize.x - r), r)) - r;
    vec2 o = outwardDirection / max(length(outwardDirection), 0.001);
    vec2 rel = (q - capsuleSize / 2.0) / max(capsuleSize / 2.0, vec2(0.5));
    float position;
    if (abs(o.x) > abs(o.y))
        position = max(rel.x * o.x, abs(rel.y));
    else
        position = max(rel.y * o.y, rel.x * o.y);
    float exterior = smoothstep(-0.15, 0.75, position);
    if (abs(o.x) > abs(o.y)) {
        float c = o.x > 0.0 ? r : capsuleSize.x - r;
        float s = o.x * (q.x - c) + 16.0;
        float straight = mix(smoothstep(0.0, 0.3 * r, s), smoothstep(0.0, 1.5 * r, s), 0.8);
        float expansion = smoothstep(0.0, r, capsuleSize.x - capsuleSize.y);
        exterior = exterior * mix(1.0, straight, expansion);
    }
    float feather = mix(max(fwidth(D), 0.5), 6.0, exterior);
    float coverage = 1.0 - smoothstep(-feather, feather, D);
    float dist = max(D, 0.0);
    float fade = max(1.0 - dist / paddingPixels, 0.0);
    float halo = 0.9 * glowOpacity * exp(-dist / 6.0) * fade * fade;
    vec4 glow = vec4(0.5 * clamp(halo, 0.0, 1.0));
    fragColor = max(baseColor * coverage, glow) * qt_Opacity;
}

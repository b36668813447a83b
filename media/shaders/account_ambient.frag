#version 440
// Drifting pink and blue glow behind the account and generation pages (pink over blue).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float phase;
};

float softBlob(vec2 p, vec2 centre, vec2 radius, float angle, float bend)
{
    vec2 d = p - centre;
    mat2 rotation = mat2(cos(angle), -sin(angle), sin(angle), cos(angle));
    vec2 r = rotation * d;
    r.x += bend * sin(7.0 * r.y + phase * 3.14159265359);
    vec2 n = r / radius;
    return exp(-2.35 * dot(n, n));
}

void main()
{
    vec2 uv = qt_TexCoord0;
    vec2 pinkCentre = mix(vec2(0.10, -0.02), vec2(0.22, 0.06), phase);
    vec2 blueCentre = mix(vec2(0.98, 0.83), vec2(0.83, 0.69), phase);
    float pink = softBlob(uv, pinkCentre, vec2(0.5, 0.41), -0.5, 0.035)
        + 0.32 * softBlob(uv, pinkCentre + vec2(0.26, 0.06), vec2(0.35, 0.25), 0.35, -0.025);
    float blue = softBlob(uv, blueCentre, vec2(0.5, 0.42), 0.38, -0.035)
        + 0.30 * softBlob(uv, blueCentre - vec2(0.25, 0.04), vec2(0.34, 0.24), -0.30, 0.025);
    float pinkAlpha = clamp(pink, 0.0, 1.0) * mix(0.82, 0.40, phase);
    float blueAlpha = clamp(blue, 0.0, 1.0) * mix(0.40, 0.82, phase);
    vec3 pinkColour = vec3(1.0, 0.82, 0.824);
    vec3 blueColour = vec3(0.612, 0.80, 1.0);
    float alpha = pinkAlpha + blueAlpha * (1.0 - pinkAlpha);
    vec3 colour = pinkColour * pinkAlpha + blueColour * blueAlpha * (1.0 - pinkAlpha);
    fragColor = vec4(colour, alpha) * qt_Opacity;
}

#version 440
// Soft white outline around the opaque shape of an image; the item extends paddingPixels
// beyond the image on every side.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float sourceWidthPixels;
    float sourceHeightPixels;
    float paddingPixels;
    float outlineWidthPixels;
    float edgeSoftnessPixels;
    float exteriorOnly;
};
layout(binding = 1) uniform sampler2D source;

float alphaAt(vec2 s)
{
    if (s.x < 0.0 || s.y < 0.0 || s.x > 1.0 || s.y > 1.0)
        return 0.0;
    return texture(source, s).a;
}

void main()
{
    vec2 size = vec2(sourceWidthPixels, sourceHeightPixels);
    vec2 s = (qt_TexCoord0 * (size + 2.0 * paddingPixels) - paddingPixels) / size;
    vec2 pixel = 1.0 / size;
    float inside = alphaAt(s);
    float e = inside;
    for (int i = 1; i <= 12; ++i) {
        float r = outlineWidthPixels * float(i) / 12.0;
        float ring = 1.0 - smoothstep(outlineWidthPixels - edgeSoftnessPixels, outlineWidthPixels, r);
        for (int j = 0; j < 24; ++j) {
            float angle = 6.28318530718 * float(j) / 24.0;
            e = max(e, alphaAt(s + vec2(cos(angle), sin(angle)) * r * pixel) * ring);
        }
    }
    float o = smoothstep(0.0, 1.0, e) * mix(1.0, 1.0 - inside, exteriorOnly);
    fragColor = vec4(o, o, o, o) * qt_Opacity;
}

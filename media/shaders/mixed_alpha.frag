#version 440
// Composes a side-by-side clip: colour from the left half, alpha (red channel of the matte)
// from the right half; samples never cross the seam or the outer edges.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float mirrorX;
    vec2 sourceTextureSize;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    float x = mix(qt_TexCoord0.x, 1.0 - qt_TexCoord0.x, mirrorX);
    float v = qt_TexCoord0.y;
    vec2 h = 0.5 / max(sourceTextureSize, vec2(1.0));
    vec2 colourCoord = clamp(vec2(x * 0.5, v), h, vec2(0.5, 1.0) - h);
    vec2 alphaCoord = clamp(vec2(0.5 + x * 0.5, v), vec2(0.5, 0.0) + h, vec2(1.0) - h);
    vec3 rgb = texture(source, colourCoord).rgb;
    float a = texture(source, alphaCoord).r;
    fragColor = vec4(rgb * a, a) * qt_Opacity;
}

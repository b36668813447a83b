#version 440
// Composes a decoded frame in one pass: the planes are converted to RGB here, and a side-by-side
// clip takes its colour from the left half and its alpha (red channel of the matte) from the
// right half; samples never cross the seam or the outer edges of either plane.
// planeLayout: 0 RGBA in plane0; 1 Y, Cb, Cr in plane0..2; 2 Y + CbCr interleaved; 3 Y + CrCb.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float mirrorX;
    float sideBySide;
    float planeLayout;
    vec2 lumaSize;
    vec2 chromaSize;
    mat4 colourMatrix;
};
layout(binding = 1) uniform sampler2D plane0;
layout(binding = 2) uniform sampler2D plane1;
layout(binding = 3) uniform sampler2D plane2;

// The point (x, v) of the half [low, high] of the frame, kept half a texel of a plane of the
// given size inside that half.
vec2 inside(float x, float v, float low, float high, vec2 size)
{
    vec2 h = 0.5 / max(size, vec2(1.0));
    return clamp(vec2(x, v), vec2(low, 0.0) + h, vec2(high, 1.0) - h);
}

vec3 rgbAt(float x, float v, float low, float high)
{
    vec2 l = inside(x, v, low, high, lumaSize);
    if (planeLayout < 0.5)
        return texture(plane0, l).rgb;
    vec2 c = inside(x, v, low, high, chromaSize);
    vec2 cbcr;
    if (planeLayout < 1.5)
        cbcr = vec2(texture(plane1, c).r, texture(plane2, c).r);
    else if (planeLayout < 2.5)
        cbcr = texture(plane1, c).rg;
    else
        cbcr = texture(plane1, c).gr;
    return (colourMatrix * vec4(texture(plane0, l).r, cbcr, 1.0)).rgb;
}

void main()
{
    float x = mix(texCoord.x, 1.0 - texCoord.x, mirrorX);
    float v = texCoord.y;
    vec3 rgb;
    float a;
    if (sideBySide > 0.5) {
        rgb = rgbAt(x * 0.5, v, 0.0, 0.5);
        a = clamp(rgbAt(0.5 + x * 0.5, v, 0.5, 1.0).r, 0.0, 1.0);
    } else {
        rgb = rgbAt(x, v, 0.0, 1.0);
        a = 1.0;
    }
    rgb = clamp(rgb, 0.0, 1.0);
    fragColor = vec4(rgb * a, a) * qt_Opacity;
}

#version 440
// Composes a decoded frame in one pass, built once for each way the frame's pixels arrive
// (PLANES: 1 RGBA in plane0; 3 Y, Cb, Cr in plane0..2; 2 Y + CbCr interleaved in plane0..1) and
// for clips with or without a matte (MATTE 1: colour in the left half of the frame, alpha from
// the right half's luma). The planes are converted to RGB here; samples stay inside their own
// half and plane (the boxes are half a texel inside the edges and the seam), so no filtering
// blends the two halves.
layout(location = 0) in vec2 colourCoord;
layout(location = 1) in vec2 matteCoord;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float mirrorX;
    float sideBySide;
    float matteOffset;
    vec4 colourLumaBox;
    vec4 colourChromaBox;
    vec4 matteBox;
    mat4 colourMatrix;
    float matteScale;
};
layout(binding = 1) uniform sampler2D plane0;
#if PLANES > 1
layout(binding = 2) uniform sampler2D plane1;
#endif
#if PLANES > 2
layout(binding = 3) uniform sampler2D plane2;
#endif

void main()
{
    vec2 l = clamp(colourCoord, colourLumaBox.xy, colourLumaBox.zw);
#if PLANES == 1
    vec3 rgb = texture(plane0, l).rgb;
#else
    vec2 c = clamp(colourCoord, colourChromaBox.xy, colourChromaBox.zw);
#if PLANES == 3
    vec2 cbcr = vec2(texture(plane1, c).r, texture(plane2, c).r);
#else
    vec2 cbcr = texture(plane1, c).rg;
#endif
    vec3 rgb = clamp((colourMatrix * vec4(texture(plane0, l).r, cbcr, 1.0)).rgb, 0.0, 1.0);
#endif
#if MATTE
    // The matte is grey: its luma (or, for RGBA frames, its red channel) scaled to full range.
    float a = clamp(texture(plane0, clamp(matteCoord, matteBox.xy, matteBox.zw)).r * matteScale + matteOffset, 0.0, 1.0);
    fragColor = vec4(rgb * a, a) * qt_Opacity;
#else
    fragColor = vec4(rgb, 1.0) * qt_Opacity;
#endif
}

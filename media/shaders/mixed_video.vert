#version 440
// The pet's video drawn straight from its decoded planes (see mixed_video.frag): the picture's
// point in the colour half and in the matte half of the frame.
layout(location = 0) in vec4 qt_VertexPosition;
layout(location = 1) in vec2 qt_VertexTexCoord;
layout(location = 0) out vec2 colourCoord;
layout(location = 1) out vec2 matteCoord;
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
out gl_PerVertex { vec4 gl_Position; };

void main()
{
    float x = mix(qt_VertexTexCoord.x, 1.0 - qt_VertexTexCoord.x, mirrorX);
    float w = mix(1.0, 0.5, sideBySide);
    colourCoord = vec2(x * w, qt_VertexTexCoord.y);
    matteCoord = vec2(0.5 + x * 0.5, qt_VertexTexCoord.y);
    gl_Position = qt_Matrix * qt_VertexPosition;
}

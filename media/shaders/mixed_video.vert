#version 440
// The pet's video drawn straight from its decoded planes (see mixed_video.frag).
layout(location = 0) in vec4 qt_VertexPosition;
layout(location = 1) in vec2 qt_VertexTexCoord;
layout(location = 0) out vec2 texCoord;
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
out gl_PerVertex { vec4 gl_Position; };

void main()
{
    texCoord = qt_VertexTexCoord;
    gl_Position = qt_Matrix * qt_VertexPosition;
}

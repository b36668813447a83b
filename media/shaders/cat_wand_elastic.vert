#version 440
// Bends the cat wand's rod: vertices along the rod follow a quadratic deflection, the part
// beyond its near end follows the bent rod rigidly, the far end stays in place.
layout(location = 0) in vec4 qt_Vertex;
layout(location = 1) in vec2 qt_MultiTexCoord0;
layout(location = 0) out vec2 qt_TexCoord0;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float bend;
    float itemWidth;
    float itemHeight;
    float contentLeft;
    float contentTop;
    float contentWidth;
    float contentHeight;
    float assetScale;
};
out gl_PerVertex { vec4 gl_Position; };

void main()
{
    vec2 content = vec2(contentWidth, contentHeight);
    vec2 p = (qt_MultiTexCoord0 * vec2(itemWidth, itemHeight) - vec2(contentLeft, contentTop)) / content;
    vec2 a = vec2(-0.14, -0.13) * assetScale + 0.5;
    vec2 b = vec2(0.22, 0.16) * assetScale + 0.5;
    float L = length(b - a);
    vec2 d = (b - a) / L;
    vec2 n = vec2(-d.y, d.x);
    float along = dot(p - a, d);
    float across = dot(p - a, n);
    vec2 moved = p;
    if (along <= 0.0) {
        float slope = -2.0 * bend / L;
        vec2 t = normalize(d + n * slope);
        vec2 tp = vec2(-t.y, t.x);
        moved = a + n * bend + t * along + tp * across;
    } else if (along < L) {
        float k = 1.0 - along / L;
        float deflection = bend * k * k;
        float slope = -2.0 * bend * k / L;
        vec2 t = normalize(d + n * slope);
        vec2 tp = vec2(-t.y, t.x);
        moved = a + d * along + n * deflection + tp * across;
    }
    vec2 offset = (moved - p) * content;
    qt_TexCoord0 = qt_MultiTexCoord0;
    gl_Position = qt_Matrix * (qt_Vertex + vec4(offset, 0.0, 0.0));
}

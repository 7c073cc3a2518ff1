#version 300 es
// Rotation pass: the target is a view on the tangent plane at distance 1,
// (u, v) = v_TexCoords; the ray matrix * (u, v, 1) is looked up in the source,
// a full sphere in longitude (x, -pi to pi) and latitude (y, -pi/2 to pi/2).
// The luma pass sets matrix; the chroma pass finds it still set.
precision highp float;
uniform highp sampler2D u_Texture;
uniform mat3 matrix;
uniform mat3 rotMatrix;
in highp vec2 v_TexCoords;
out vec4 fragColor;
const float PI = 3.141592653589793;
void main() {
  vec3 d = matrix * vec3(v_TexCoords, 1.0);
  vec2 s = vec2(atan(d.x, d.z) / (2.0 * PI) + 0.5, atan(d.y, length(d.xz)) / PI + 0.5);
  fragColor = texture(u_Texture, s);
}

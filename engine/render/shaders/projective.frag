#version 300 es
// Projective pass, the inverse of the rotation pass: the target is the full
// sphere (v_TexCoords from -1 to 1 in longitude and latitude); each direction
// goes through matrix (the inverse rotation) onto the tangent plane and is
// looked up in the source view, whose half extent is 1 / (2 inv_len).
// Directions behind the plane keep the target's clear value.
precision highp float;
uniform highp sampler2D u_Texture;
uniform mat3 matrix;
uniform mat3 rotMatrix;
uniform float inv_len;
in highp vec2 v_TexCoords;
out vec4 fragColor;
const float PI = 3.141592653589793;
void main() {
  float lon = v_TexCoords.x * PI;
  float lat = v_TexCoords.y * (0.5 * PI);
  vec3 e = matrix * vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));
  if (e.z <= 0.0) discard;
  fragColor = texture(u_Texture, (e.xy / e.z) * inv_len + 0.5);
}

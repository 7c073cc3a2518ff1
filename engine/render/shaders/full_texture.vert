#version 300 es
// Full-texture passes: one quad over the whole target.
in vec3 a_Position;
in vec2 a_TexCoords;
out highp vec2 v_TexCoords;
void main() {
  v_TexCoords = a_TexCoords;
  gl_Position = vec4(a_Position.xy, 0.0, 1.0);
}

#version 300 es
// Mesh blend pass, shared by the luma and the chroma program. A vertex comes
// in tile coordinates (-1 to 1 across the tile, canvas orientation) and is
// turned into the tile texture's output orientation by rot_matrix.
in vec2 a_Position;
in vec2 a_TexCoords;
uniform mat3 rot_matrix;
out highp vec2 v_TexCoords;
out highp vec2 v_TilePos;
void main() {
  v_TexCoords = a_TexCoords;
  v_TilePos = a_Position * 0.5 + 0.5;
  gl_Position = vec4((rot_matrix * vec3(a_Position, 0.0)).xy, 0.0, 1.0);
}

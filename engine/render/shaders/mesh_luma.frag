#version 300 es
// Mesh blend pass, luma. Blends the slot frame's luma into the tile:
//   n = round(255 * frame luma at v_TexCoords)
//   m = blend mask at map_matrix * (v_TilePos, 1) (1 without a mask)
//   w = round(128 * clamp((m - 0.5) * mask_gain + 0.5, 0, 1))
//   o = the tile's current sample, 0 where nothing was drawn
//   v = o == 0 ? n : (o * (128 - w) + n * w + 64) >> 7, then clamp(v, 1, 255)
// written as the texel pair (v, 128). The current sample comes from a copy of
// the drawn region made before the pass (u_out, its texel (0, 0) at tile
// pixel u_outOrigin): reading the texture being rendered is undefined.
precision highp float;
precision highp int;
uniform highp sampler2D u_Texture;
uniform highp sampler2D u_blend;
uniform highp sampler2D u_ccmap;
uniform highp sampler2D u_out;
uniform ivec2 u_outOrigin;
uniform int validflg;
uniform mat3 map_matrix;
uniform vec2 image_size;
uniform float mask_gain;
in highp vec2 v_TexCoords;
in highp vec2 v_TilePos;
out vec4 fragColor;

int maskWeight() {
  float m = 1.0;
  if ((validflg & 2) != 0) m = texture(u_blend, (map_matrix * vec3(v_TilePos, 1.0)).xy).r;
  return int(floor(clamp((m - 0.5) * mask_gain + 0.5, 0.0, 1.0) * 128.0 + 0.5));
}

void main() {
  // A position outside the frame has no sample there: the tile keeps its value.
  if (any(lessThan(v_TexCoords, vec2(0.0))) || any(greaterThan(v_TexCoords, vec2(1.0)))) discard;
  ivec2 c = ivec2(floor(texelFetch(u_out, ivec2(gl_FragCoord.xy) - u_outOrigin, 0).rg * 255.0 + 0.5));
  int o = c.x == 0 ? 0 : clamp(c.x + c.y - 128, 1, 255);
  int n = int(floor(texture(u_Texture, v_TexCoords).r * 255.0 + 0.5));
  int w = maskWeight();
  int v = o == 0 ? n : (o * (128 - w) + n * w + 64) >> 7;
  fragColor = vec4(float(clamp(v, 1, 255)) / 255.0, 128.0 / 255.0, 0.0, 1.0);
}

#version 300 es
// Mesh blend pass, chroma: the luma program's formula on both bytes of each
// chroma pair, with coverage taken from the first byte's texel; written as
// the texel (first, second, 128, 128).
precision highp float;
precision highp int;
uniform highp sampler2D u_Texture;
uniform highp sampler2D u_blend;
uniform highp sampler2D u_ccmap;
uniform highp sampler2D u_out;
uniform ivec2 u_outOrigin;
uniform int validflg;
uniform mat3 map_matrix;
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
  ivec4 c = ivec4(floor(texelFetch(u_out, ivec2(gl_FragCoord.xy) - u_outOrigin, 0) * 255.0 + 0.5));
  ivec2 o = clamp(c.rg + c.ba - 128, 1, 255);
  ivec2 n = ivec2(floor(texture(u_Texture, v_TexCoords).rg * 255.0 + 0.5));
  int w = maskWeight();
  ivec2 v = c.r == 0 ? n : (o * (128 - w) + n * w + 64) >> 7;
  v = clamp(v, 1, 255);
  fragColor = vec4(vec2(v) / 255.0, 128.0 / 255.0, 128.0 / 255.0);
}

// The renderer's drawing passes: the mesh blend pass that draws a slot's warp
// mesh into a canvas tile, and the two full-texture passes.
#include <string.h>

#include <initializer_list>

#include "engine/render/gl_bracket.h"
#include "engine/render/gl_dispatch.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/gl_renderer_internal.h"
#include "engine/render/shader_texts.h"

using kel_vc_render::GlBracket;

namespace {

constexpr kel_com_Status kOk = KEL_COM_OK;
constexpr kel_com_Status kFailed = KEL_COM_ERROR_FAILED;

inline kel_com_Status check() { return kel_vc_Gl_checkError(); }

// Cells are the quads of four neighbouring nodes. A negative weight on any corner (the excluded
// mark) drops the cell, and so does a cell whose four weights are all zero. Any other mix of
// weights, such as 0, 0, 0 and 5, draws the cell.
inline bool cellDrawn(const kel_vc_MeshNode* a, const kel_vc_MeshNode* b, const kel_vc_MeshNode* c,
                      const kel_vc_MeshNode* d) {
  if (a->weight < 0 || b->weight < 0 || c->weight < 0 || d->weight < 0) return false;
  return (a->weight | b->weight | c->weight | d->weight) != 0;
}

// A rectangle of texels [x0, x1) x [y0, y1).
struct Box {
  int32_t x0, y0, x1, y1;
  // The box is half-open, so x0 == x1 covers no texel. The inverted start box in drawMeshBlend,
  // with x0 above x1, also counts as empty.
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The tile pixels a canvas-oriented box covers in the texture of the output
// orientation (tile of W x H canvas pixels), the same turn the vertex shader
// applies through rot_matrix.
Box rotateBox(const Box& b, int32_t W, int32_t H, int32_t rotation) {
  // Example for a 100 x 50 tile turned by 90: the box {10, 5, 30, 20} becomes {50 - 20, 10, 50 -
  // 5, 30} = {30, 10, 45, 30}. That lies inside the turned 50 x 100 texture. Any rotation other
  // than 90, 180 or 270 leaves the box unchanged.
  switch (rotation) {
    case 90: return {H - b.y1, b.x0, H - b.y0, b.x1};
    case 180: return {W - b.x1, H - b.y1, W - b.x0, H - b.y0};
    case 270: return {b.y0, W - b.x1, b.y1, W - b.x0};
    default: return b;
  }
}

// Grows a scratch texture to at least w x h.
kel_com_Status ensureScratch(kel_vc_GlRenderer* r, int which, int32_t w, int32_t h) {
  // Scratch 0 serves the luma pass (RG8) and scratch 1 serves the chroma pass (RGBA8). A scratch
  // texture only grows; it never shrinks.
  kel_vc_GlTextureSize& size = r->scratchSizes[which];
  if (size.width >= w && size.height >= h) return kOk;
  // Each axis grows on its own to the larger of the old and the needed size. For example, a 64 x
  // 32 scratch asked for 40 x 50 becomes 64 x 50.
  const int32_t nw = size.width > w ? size.width : w, nh = size.height > h ? size.height : h;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  gl->glBindTexture(GL_TEXTURE_2D, r->scratch[which]);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, which == 0 ? GL_RG8 : GL_RGBA8, nw, nh, 0, which == 0 ? GL_RG : GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
  const kel_com_Status status = check();
  // The recorded size changes only once GL reports no error, so a failed allocation is tried again
  // on the next call.
  if (status == kOk) size = {nw, nh};
  return status;
}

// One draw of the mesh into one plane of a tile. drawMeshBlend fills one for the chroma plane and
// one for the luma plane, and each is run through runMeshPass.
struct MeshPass {
  GLuint program;
  // When luma is set, the pass also sets image_size and uses scratch 0. Otherwise it uses scratch
  // 1.
  bool luma;
  GLuint target;      // the tile texture rendered into
  int32_t vw, vh;     // viewport
  GLuint units[3];    // slot frame, blend mask, colour reference
  // copy is also passed to the shader as u_outOrigin, so scratch texel (0, 0) matches tile pixel
  // (copy.x0, copy.y0).
  Box copy;           // the drawn region, in this texture's pixels
};

// Values shared by the two passes of one mesh draw. They are filled once by drawMeshBlend.
struct MeshUniforms {
  float map[9], rot[9];
  // Bit 0 is set when the colour reference image has storage, and bit 1 when the blend mask has
  // storage.
  int validflg;
  float imageW, imageH, maskGain;
  // Set when the luma plane had no recorded size before this draw. Each pass then clears its
  // target before drawing.
  bool firstUse;
  GLsizei indexCount;
};

// Expects the caller to have bound the vertex buffer and the element buffer. It sets the uniforms
// and samplers, attaches p.target to framebuffer 0, and snapshots the region to be drawn into a
// scratch texture on unit 3. It then draws the strip and unbinds the framebuffer. It returns
// kFailed at the first GL error or missing attribute.
kel_com_Status runMeshPass(kel_vc_GlRenderer* r, const MeshPass& p, const MeshUniforms& u) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  gl->glUseProgram(p.program);
  const GLint texture = gl->glGetUniformLocation(p.program, "u_Texture");
  const GLint position = gl->glGetAttribLocation(p.program, "a_Position");
  const GLint texCoords = gl->glGetAttribLocation(p.program, "a_TexCoords");
  // Sampler units: 0 is the slot frame, 1 the blend mask, 2 the colour reference and 3 the scratch
  // copy of the target.
  gl->glUniform1i(texture, 0);
  gl->glUniform1i(gl->glGetUniformLocation(p.program, "u_blend"), 1);
  gl->glUniform1i(gl->glGetUniformLocation(p.program, "u_ccmap"), 2);
  gl->glUniform1i(gl->glGetUniformLocation(p.program, "u_out"), 3);
  if (p.luma) gl->glUniform2f(gl->glGetUniformLocation(p.program, "image_size"), u.imageW, u.imageH);
  gl->glUniform1i(gl->glGetUniformLocation(p.program, "validflg"), u.validflg);
  gl->glUniform1f(gl->glGetUniformLocation(p.program, "mask_gain"), u.maskGain);
  gl->glUniform2i(gl->glGetUniformLocation(p.program, "u_outOrigin"), p.copy.x0, p.copy.y0);
  // map is uploaded with transpose set, so its nine values are read row by row. rot is uploaded
  // without transpose, so its values are read column by column.
  gl->glUniformMatrix3fv(gl->glGetUniformLocation(p.program, "map_matrix"), 1, GL_TRUE, u.map);
  gl->glUniformMatrix3fv(gl->glGetUniformLocation(p.program, "rot_matrix"), 1, GL_FALSE, u.rot);
  // A program lacking either attribute gets a negative location. The pass then stops before
  // anything is enabled with that index.
  if (check() != kOk || position < 0 || texCoords < 0) return kFailed;
  gl->glEnableVertexAttribArray(static_cast<GLuint>(position));
  gl->glEnableVertexAttribArray(static_cast<GLuint>(texCoords));
  gl->glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffers[0]);
  if (check() != kOk) return kFailed;
  gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.target, 0);
  if (check() != kOk) return kFailed;
  gl->glViewport(0, 0, p.vw, p.vh);
  // Each vertex is four floats (16 bytes): the clip position x, y at offset 0 and the texture
  // coordinate u, v at offset 8.
  gl->glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
  if (check() != kOk) return kFailed;
  gl->glVertexAttribPointer(static_cast<GLuint>(texCoords), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
  if (check() != kOk) return kFailed;
  for (int unit = 0; unit < 3; ++unit) {
    gl->glActiveTexture(GL_TEXTURE0 + unit);
    gl->glBindTexture(GL_TEXTURE_2D, p.units[unit]);
  }
  // The clear happens before the copy below, so on a first use the scratch copy holds zeros rather
  // than undefined storage.
  if (u.firstUse) {
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
  }
  // The programs read the tile's current value from a copy of the region
  // they draw: sampling the texture being rendered into is undefined in GL ES
  // and gives wrong pixels on real drivers once passes overlap.
  gl->glActiveTexture(GL_TEXTURE3);
  // An empty region skips growing and copying. The scratch texture is still bound to unit 3 below.
  if (!p.copy.empty()) {
    if (ensureScratch(r, p.luma ? 0 : 1, p.copy.x1 - p.copy.x0, p.copy.y1 - p.copy.y0) != kOk) return kFailed;
    gl->glBindTexture(GL_TEXTURE_2D, r->scratch[p.luma ? 0 : 1]);
    // Copies the region from the attached target, via the bound framebuffer, to the scratch
    // texture's origin.
    gl->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.copy.x0, p.copy.y0, p.copy.x1 - p.copy.x0,
                            p.copy.y1 - p.copy.y0);
    if (check() != kOk) return kFailed;
  }
  gl->glBindTexture(GL_TEXTURE_2D, r->scratch[p.luma ? 0 : 1]);
  gl->glActiveTexture(GL_TEXTURE0);
  if (check() != kOk) return kFailed;
  // Draws from the element buffer bound by the caller, starting at offset 0, with 16-bit indices.
  gl->glDrawElements(GL_TRIANGLE_STRIP, u.indexCount, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(0));
  if (check() != kOk) return kFailed;
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return check();
}

// Converts the nine values of t->m to float in the same order.
void toFloats(const kel_vc_Transform* t, float out[9]) {
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(t->m[i]);
}

// One full-texture pass from image j into image i; inverse selects the
// projective pass.
kel_com_Status drawFullTexture(kel_vc_GlRenderer* r, int32_t i, int32_t j, const kel_vc_Transform* t, int32_t w,
                               int32_t h, float span, bool projective) {
  // Each image owns two textures, luma at 2n and chroma at 2n + 1, so the image count is half the
  // texture count.
  const int32_t images = r != nullptr ? r->textureCount / 2 : 0;
  // w and h of at least 2 keep the chroma pass's w / 2 x h / 2 viewport at least 1 x 1. i == j is
  // refused because the pass would sample the texture it renders into.
  if (r == nullptr || t == nullptr || i < 0 || i >= images || j < 0 || j >= images || i == j || w < 2 || h < 2 ||
      !(span > 0.0f))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform matrix = *t;
  // The projective pass draws with the inverse of t. A matrix that cannot be inverted is a bad
  // argument.
  if (projective && kel_vc_Transform_invert(&matrix, t) != kOk) return KEL_COM_ERROR_BAD_ARGUMENT;
  float m[9];
  toFloats(&matrix, m);

  GlBracket bracket(r->context);
  if (!bracket.bound()) return kFailed;
  // Each program is built on first use and kept in the renderer. A failed build leaves 0, so the
  // next call tries again.
  GLuint* program = projective ? &r->program3 : &r->rotationProgram;
  if (*program == 0)
    *program = kel_vc_render::buildProgramFromTexts(r->memctx, KEL_VC_SHADER_FULL_VERTEX,
                                                    projective ? KEL_VC_SHADER_PROJECTIVE : KEL_VC_SHADER_ROTATION);
  if (*program == 0) return kFailed;

  // Example with span 2 and a 200 x 100 image: half is 1 and q is 2. The rotation pass's texture
  // coordinates then run over [-2, 2] x [-1, 1].
  const float half = span / 2, q = half * (static_cast<float>(w) / static_cast<float>(h));
  // Four strip vertices of five floats each: clip x, clip y, a constant 1, then the two texture
  // coordinates.
  float quad[20] = {-1, -1, 1, -q, -half, -1, 1, 1, -q, half, 1, -1, 1, q, -half, 1, 1, 1, q, half};
  // The projective pass replaces the texture coordinates with the clip position itself, and passes
  // span in as inv_len instead.
  if (projective)
    for (int v = 0; v < 4; ++v) {
      quad[5 * v + 3] = quad[5 * v];
      quad[5 * v + 4] = quad[5 * v + 1];
    }
  if (kel_vc_GlRenderer_ensureTextureSize(r, i, w, h) != kOk) return kFailed;

  const kel_vc_GlDispatch* gl = kel_vc_gl;
  // Pass 0 renders the luma planes and pass 1 the chroma planes, from image j into image i.
  for (int pass = 0; pass < 2; ++pass) {
    const bool luma = pass == 0;
    gl->glUseProgram(*program);
    gl->glBindBuffer(GL_ARRAY_BUFFER, r->meshBuffers[0]);
    // The quad is uploaded again on each pass.
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    const GLint position = gl->glGetAttribLocation(*program, "a_Position");
    const GLint texCoords = gl->glGetAttribLocation(*program, "a_TexCoords");
    // The same program takes the matrix under "matrix" (transposed) in the luma pass and under
    // "rotMatrix" (untransposed) in the chroma pass.
    if (luma)
      gl->glUniformMatrix3fv(gl->glGetUniformLocation(*program, "matrix"), 1, GL_TRUE, m);
    else
      gl->glUniformMatrix3fv(gl->glGetUniformLocation(*program, "rotMatrix"), 1, GL_FALSE, m);
    gl->glUniform1i(gl->glGetUniformLocation(*program, "u_Texture"), 0);
    if (projective) gl->glUniform1f(gl->glGetUniformLocation(*program, "inv_len"), 1.0f / span);
    if (check() != kOk || position < 0 || texCoords < 0) return kFailed;
    gl->glEnableVertexAttribArray(static_cast<GLuint>(position));
    gl->glEnableVertexAttribArray(static_cast<GLuint>(texCoords));
    gl->glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffers[0]);
    if (check() != kOk) return kFailed;
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               r->textures[2 * i + (luma ? 0 : 1)], 0);
    if (check() != kOk) return kFailed;
    // The chroma plane is drawn at half size in each direction. Example: a 200 x 100 image gives a
    // 100 x 50 viewport.
    gl->glViewport(0, 0, luma ? w : w / 2, luma ? h : h / 2);
    // Pixels the quad does not cover keep the clear value: 0 in luma and 0.5 in chroma.
    const float clear = luma ? 0.0f : 0.5f;
    gl->glClearColor(clear, clear, clear, clear);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // Stride 20 matches the five-float vertex: the position (3 floats) at offset 0 and the texture
    // coordinate at offset 12.
    gl->glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
    if (check() != kOk) return kFailed;
    gl->glVertexAttribPointer(static_cast<GLuint>(texCoords), 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    if (check() != kOk) return kFailed;
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, r->textures[2 * j + (luma ? 0 : 1)]);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (check() != kOk) return kFailed;
  }
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return check();
}

}  // namespace

// Builds one GL_TRIANGLE_STRIP over the drawn cells of rows r0 to r1 and columns c0 to c1.
// Separate runs of cells are joined by repeated indices, which make zero-area triangles. Example
// with C = 3, one band and both cells drawn: 0, 0, 3, 1, 4, 2, 5, 5. That is eight indices, whose
// triangles (0,3,1), (3,1,4), (1,4,2) and (4,2,5) cover the two cells. Indices count vertices laid
// out row by row, C per row, as drawMeshBlend fills them.
int32_t kel_vc_MeshBlend_buildStrip(const kel_vc_MeshNode* nodes, int32_t stride, int32_t c0, int32_t c1, int32_t r0,
                                    int32_t r1, uint16_t* indices) {
  const int32_t C = c1 - c0 + 1;
  int32_t count = 0;
  for (int32_t j = 0; j < r1 - r0; ++j) {
    const kel_vc_MeshNode* top = nodes + static_cast<ptrdiff_t>(r0 + j) * stride + c0;
    const kel_vc_MeshNode* bottom = top + stride;
    bool run = false;
    for (int32_t k = 0; k + 1 < C; ++k) {
      // Indices are relative to the sub-grid: vertex (row j, column k) is j * C + k, and the row
      // below is C further on.
      const int32_t tl = j * C + k, tr = tl + 1, bl = tl + C, br = bl + 1;
      if (cellDrawn(top + k, top + k + 1, bottom + k, bottom + k + 1)) {
        // A new run starts by repeating its top-left index. This joins it to whatever the strip
        // held before by degenerate triangles, then adds the bottom-left index.
        if (!run) {
          indices[count++] = static_cast<uint16_t>(tl);
          indices[count++] = static_cast<uint16_t>(tl);
          indices[count++] = static_cast<uint16_t>(bl);
        }
        indices[count++] = static_cast<uint16_t>(tr);
        indices[count++] = static_cast<uint16_t>(br);
        run = true;
      } else if (run) {
        indices[count] = indices[count - 1];
        ++count;
        run = false;
      }
    }
    // A run reaching the row's end is closed the same way, so the next row's run does not connect
    // to it.
    if (run) {
      indices[count] = indices[count - 1];
      ++count;
    }
  }
  return count;
}

extern "C" {

// Draws a slot's warp mesh, nodes c0 to c1 by r0 to r1 of a grid with stride nodes per row, into
// tile a. It builds the vertices and the strip, then finds the tile box the drawn cells cover. It
// makes sure the tile's storage exists, then runs the chroma and luma passes, and finally widens
// the tile's painted rectangle. Vertex and index memory is freed on every path.
kel_com_Status kel_vc_GlRenderer_drawMeshBlend(kel_vc_GlRenderer* r, int32_t a, int32_t tileWidth, int32_t tileHeight,
                                               int32_t d, const kel_vc_MeshNode* nodes, const kel_vc_Transform* map,
                                               const kel_vc_Transform* rotation, double maskStrength, int32_t stride,
                                               int32_t rows, int32_t originX, int32_t originY, int32_t c0, int32_t c1,
                                               int32_t r0, int32_t r1, int32_t outputRotation) {
  if (r == nullptr || nodes == nullptr || map == nullptr || rotation == nullptr || r->textures == nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t images = r->textureCount / 2;
  // The slot's mask and colour reference sit 10 and 20 images above it.
  if (a < KEL_VC_RENDERER_FIRST_TILE || a >= images || d < 0 || d >= KEL_VC_RENDERER_MASK_OFFSET ||
      d + KEL_VC_RENDERER_REFERENCE_OFFSET >= images)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Tile sides of at least 2 keep the chroma plane at least 1 x 1.
  if (tileWidth < 2 || tileHeight < 2 || stride < 1 || rows < 1 ||
      (outputRotation != 0 && outputRotation != 90 && outputRotation != 180 && outputRotation != 270))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t C = c1 - c0 + 1, bands = r1 - r0;
  // An empty column or row range returns OK before the range is checked against the grid.
  if (C < 2 || bands < 1) return kOk;  // nothing to draw
  if (c0 < 0 || r0 < 0 || c1 >= stride || r1 >= rows) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t vertexCount = static_cast<int64_t>(C) * (bands + 1);
  // Strip indices are 16-bit, so at most 65536 vertices can be addressed. Example: C = 257 with
  // 255 bands needs 257 x 256 = 65792 vertices and is refused.
  if (vertexCount > 65536) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A slot that was never uploaded would paint its cells with a made-up
  // sample over what the tile holds.
  if (r->sizes[2 * d].width < 1 || r->sizes[2 * d].height < 1 || r->sizes[2 * d + 1].width < 1)
    return KEL_COM_ERROR_BAD_STATE;

  // The strip writes at most 5 indices for each drawn cell plus 1 for each run it ends. That is
  // under 8 for each cell of the range.
  const size_t indexCapacity = static_cast<size_t>(C) * bands * 8 + 2;
  float* vertices = static_cast<float*>(kel_com_Mem_malloc(r->memctx, sizeof(float) * 4 * vertexCount));
  uint16_t* indices = static_cast<uint16_t*>(kel_com_Mem_malloc(r->memctx, sizeof(uint16_t) * indexCapacity));
  kel_com_Status status = kOk;
  // A failed allocation only sets the status. The GL work is skipped and the code still reaches
  // the frees at the end.
  if (vertices == nullptr || indices == nullptr) status = KEL_COM_ERROR_NO_MEMORY;

  // The slot's luma plane size turns the 20.12 source positions into normalized texture
  // coordinates.
  const kel_vc_GlTextureSize frame = r->sizes[2 * d];
  const float frameW = static_cast<float>(frame.width), frameH = static_cast<float>(frame.height);
  // The inverted extremes let the first corner set every side. If no cell is drawn, the box stays
  // inverted and clamps to an empty box.
  Box box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  GLsizei indexCount = 0;
  if (status == kOk) {
    // Whole tile pixels, floored: a node just short of a pixel lands on it.
    auto pixelX = [&](const kel_vc_MeshNode& n) {
      // The arithmetic shift floors. Example: an offset of 4095 gives pixel 0, 4096 gives pixel 1,
      // and -1 gives pixel -1.
      return static_cast<int32_t>((static_cast<int64_t>(n.canvasX) - originX) >> 12);
    };
    auto pixelY = [&](const kel_vc_MeshNode& n) {
      return static_cast<int32_t>((static_cast<int64_t>(n.canvasY) - originY) >> 12);
    };
    for (int32_t i = 0; i <= bands; ++i)
      for (int32_t k = 0; k < C; ++k) {
        const kel_vc_MeshNode& node = nodes[static_cast<ptrdiff_t>(r0 + i) * stride + c0 + k];
        float* v = vertices + 4 * (static_cast<ptrdiff_t>(i) * C + k);
        // Maps tile pixel 0 to clip -1 and tile pixel tileWidth to clip +1.
        v[0] = (2.0f / static_cast<float>(tileWidth)) * static_cast<float>(pixelX(node)) - 1.0f;
        v[1] = (2.0f / static_cast<float>(tileHeight)) * static_cast<float>(pixelY(node)) - 1.0f;
        // Example: srcX = 4096 x 320 in a 640-pixel-wide frame gives u = 0.5.
        v[2] = (static_cast<float>(node.srcX) * (1.0f / 4096.0f)) / frameW;
        v[3] = (static_cast<float>(node.srcY) * (1.0f / 4096.0f)) / frameH;
      }
    // The box holds the corners of the cells drawn: every fragment lies
    // inside it, and the copy the programs read and the read-back need no more.
    for (int32_t i = 0; i < bands; ++i)
      for (int32_t k = 0; k + 1 < C; ++k) {
        const kel_vc_MeshNode* top = nodes + static_cast<ptrdiff_t>(r0 + i) * stride + c0 + k;
        const kel_vc_MeshNode* bottom = top + stride;
        if (!cellDrawn(top, top + 1, bottom, bottom + 1)) continue;
        for (const kel_vc_MeshNode* n : {top, top + 1, bottom, bottom + 1}) {
          const int32_t px = pixelX(*n), py = pixelY(*n);
          box = {px < box.x0 ? px : box.x0, py < box.y0 ? py : box.y0, px > box.x1 ? px : box.x1,
                 py > box.y1 ? py : box.y1};
        }
      }
    // The strip is built over the same node range, so its indices match the vertex layout above.
    indexCount = kel_vc_MeshBlend_buildStrip(nodes, stride, c0, c1, r0, r1, indices);
  }
  // Clamped to the tile. Example: an inverted box {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}
  // becomes {tileWidth, tileHeight, 0, 0}, which is empty.
  box = {clampTo(box.x0, 0, tileWidth), clampTo(box.y0, 0, tileHeight), clampTo(box.x1, 0, tileWidth),
         clampTo(box.y1, 0, tileHeight)};
  const bool turned = outputRotation == 90 || outputRotation == 270;
  // TW x TH is the tile's luma size in output orientation. Turns of 90 or 270 swap the sides.
  const int32_t TW = turned ? tileHeight : tileWidth, TH = turned ? tileWidth : tileHeight;
  const Box lumaBox = rotateBox(box, tileWidth, tileHeight, outputRotation);
  // The chroma box rounds outward to whole chroma pixels. Example: the luma box {3, 4, 9, 11}
  // gives {1, 2, 5, 6}, then is clamped to the half-size plane.
  const Box chromaBox = {lumaBox.x0 / 2, lumaBox.y0 / 2, clampTo((lumaBox.x1 + 1) / 2, 0, TW / 2),
                         clampTo((lumaBox.y1 + 1) / 2, 0, TH / 2)};

  if (status == kOk) {
    GlBracket bracket(r->context);
    if (!bracket.bound()) {
      status = kFailed;
    } else {
      const kel_vc_GlDispatch* gl = kel_vc_gl;
      MeshUniforms u;
      toFloats(map, u.map);
      toFloats(rotation, u.rot);
      u.validflg = (r->sizes[2 * (d + KEL_VC_RENDERER_REFERENCE_OFFSET)].width > 0 ? 1 : 0) |
                   (r->sizes[2 * (d + KEL_VC_RENDERER_MASK_OFFSET)].width > 0 ? 2 : 0);
      u.imageW = static_cast<float>(frame.width);
      u.imageH = static_cast<float>(frame.height);
      // The mask gain runs from 12 at maskStrength 0 down to 1 at maskStrength 1. For example, 0.5
      // gives 6.5.
      u.maskGain = static_cast<float>((1.0 - maskStrength) * 11.0 + 1.0);
      u.indexCount = indexCount;
      kel_vc_GlTextureSize* lumaSize = &r->sizes[2 * a];
      kel_vc_GlTextureSize* chromaSize = &r->sizes[2 * a + 1];
      // A luma plane still recorded as 0 x 0 has never been stored, so this draw is its first.
      u.firstUse = lumaSize->width == 0 && lumaSize->height == 0;

      // Tile storage on first use (or a changed size). A failure here is left
      // to the passes' own checks.
      const struct {
        kel_vc_GlTextureSize* size;
        GLuint texture;
        int32_t w, h;
        GLenum internal, format;
      } storage[2] = {{lumaSize, r->textures[2 * a], TW, TH, GL_RG8, GL_RG},
                      {chromaSize, r->textures[2 * a + 1], TW / 2, TH / 2, GL_RGBA8, GL_RGBA}};
      // painted is the tile's luma-plane rectangle (in output orientation) that draws have
      // covered. known says whether that rectangle can be trusted.
      kel_vc_GlPainted& painted = r->painted[a];
      for (const auto& s : storage) {
        gl->glBindTexture(GL_TEXTURE_2D, s.texture);
        if (check() != kOk) break;
        // Storage that already has the wanted size is kept, along with its contents and the
        // painted record.
        if (s.size->width == s.w && s.size->height == s.h) continue;
        // Fresh storage is only zeros once the passes below clear it.
        painted.known = 0;
        gl->glTexImage2D(GL_TEXTURE_2D, 0, s.internal, s.w, s.h, 0, s.format, GL_UNSIGNED_BYTE, nullptr);
        if (check() != kOk) break;
        *s.size = {s.w, s.h};
      }
      // The status of this check is not kept. The passes' own checks decide the result.
      gl->glBindTexture(GL_TEXTURE_2D, 0);
      check();

      gl->glBindBuffer(GL_ARRAY_BUFFER, r->meshBuffers[0]);
      gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(float) * 4 * vertexCount), vertices,
                       GL_STATIC_DRAW);
      gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->meshBuffers[1]);
      // Each index is two bytes (GLushort). Only the indexCount entries the strip wrote are
      // uploaded.
      gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * 2, indices, GL_STATIC_DRAW);
      status = check();
      // slot is the frame's luma texture. slot + 20 is the mask image's luma plane. slot + 40 and
      // slot + 41 are the two planes of the colour reference image.
      const GLuint slot = static_cast<GLuint>(2 * d);
      const MeshPass chroma = {r->program2, false, r->textures[2 * a + 1], TW / 2, TH / 2,
                               {r->textures[slot + 1], r->textures[slot + 20], r->textures[slot + 41]}, chromaBox};
      const MeshPass luma = {r->program1, true, r->textures[2 * a], TW, TH,
                             {r->textures[slot], r->textures[slot + 20], r->textures[slot + 40]}, lumaBox};
      // Both passes share the uniforms and the bound buffers. A chroma failure skips the luma
      // pass.
      if (status == kOk) status = runMeshPass(r, chroma, u);
      if (status == kOk) status = runMeshPass(r, luma, u);
      if (status != kOk) {
        status = kFailed;
        painted.known = 0;  // a pass may have stopped between its clear and its draw
      } else if (u.firstUse || (painted.known && (painted.x0 >= painted.x1 || painted.y0 >= painted.y1))) {
        painted = {lumaBox.x0, lumaBox.y0, lumaBox.x1, lumaBox.y1, 1};
      } else if (painted.known && !lumaBox.empty()) {
        painted = {lumaBox.x0 < painted.x0 ? lumaBox.x0 : painted.x0, lumaBox.y0 < painted.y0 ? lumaBox.y0 : painted.y0,
                   lumaBox.x1 > painted.x1 ? lumaBox.x1 : painted.x1, lumaBox.y1 > painted.y1 ? lumaBox.y1 : painted.y1,
                   1};
      }
    }
  }
  // Both buffers are freed whether the draw succeeded, failed or never reached GL.
  if (vertices != nullptr) kel_com_Mem_free(r->memctx, vertices);
  if (indices != nullptr) kel_com_Mem_free(r->memctx, indices);
  return status;
}

kel_com_Status kel_vc_GlRenderer_drawRotation(kel_vc_GlRenderer* r, int32_t i, int32_t j, const kel_vc_Transform* t,
                                              int32_t w, int32_t h, float span) {
  return drawFullTexture(r, i, j, t, w, h, span, false);
}

kel_com_Status kel_vc_GlRenderer_drawProjective(kel_vc_GlRenderer* r, int32_t i, int32_t j, const kel_vc_Transform* t,
                                                int32_t w, int32_t h, float span) {
  return drawFullTexture(r, i, j, t, w, h, span, true);
}

}  // extern "C"

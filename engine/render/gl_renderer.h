// kel_vc_GlRenderer: the GPU half of the compositor. It owns every GL object
// of a capture: texture pairs for the slot images and the canvas tiles, the
// framebuffer and buffers that render into them and read them back, and the
// programs. Every image is a pair of textures, luma (texture 2n) and
// interleaved chroma at half size (texture 2n + 1).
//
// Image numbering: slot k's frame is image k (luma R8, chroma RG8), its blend
// mask image k + 10 (R8 only), its colour reference image k + 20; canvas tile
// (r, c) is image 30 + r T + c with T tiles per row.
//
// Canvas tile encoding. A tile keeps each 8-bit sample as two 8-bit channels:
//   luma texel (c0, c1):      0 when c0 = 0 (nothing drawn), else
//                             clamp(c0 + c1 - 128, 1, 255);
//   chroma texel (R, G, B, A), one per 2x2 block: first byte
//                             clamp(R + B - 128, 1, 255), second
//                             clamp(G + A - 128, 1, 255), both 0 when R = 0.
// A tile starts as zeros. Its textures are stored in output orientation (for
// an output rotation of 90 or 270 a w x h tile has h x w textures).
//
// The blend that the mesh pass's programs compute, per luma sample and per
// byte of each chroma pair (chroma pixels use their own centres):
//   n = round(255 f), f the slot frame sampled bilinearly at the fragment's
//       frame position;
//   m = the blend mask sampled bilinearly at map_matrix (tile position,
//       0 to 1 across the tile in canvas orientation, at the fragment centre);
//       1 when the mask has no storage;
//   w = round(128 clamp((m - 0.5) g + 0.5, 0, 1)), g = (1 - s) 11 + 1 for the
//       mask strength s;
//   o = the tile's current decoded sample at the fragment's own pixel;
//   new sample = clamp(o == 0 ? n : (o (128 - w) + n w + 64) >> 7, 1, 255),
//   written as (v, 128) for luma and (v1, v2, 128, 128) for chroma.
// A fragment whose frame position lies outside the frame (texture coordinates
// outside 0 to 1) writes nothing: the tile keeps its value there, so a cell
// that reaches past the frame's edge never smears the edge across the canvas.
// The colour reference is bound for the programs but does not enter the blend:
// the slot preparation has already evened the frame out on the CPU.
#ifndef KEL_ENGINE_RENDER_GL_RENDERER_H
#define KEL_ENGINE_RENDER_GL_RENDERER_H

#include <GLES3/gl32.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"
#include "engine/render/gl_context.h"
#include "engine/render/mesh_node.h"
#include "engine/render/program_cache.h"

#ifdef __cplusplus
extern "C" {
#endif

// Images of the compositor's renderer and the offsets the mesh pass relies on.
#define KEL_VC_RENDERER_IMAGES 260
#define KEL_VC_RENDERER_MASK_OFFSET 10
#define KEL_VC_RENDERER_REFERENCE_OFFSET 20
#define KEL_VC_RENDERER_FIRST_TILE 30

typedef struct kel_vc_GlTextureSize {
  int32_t width, height;  // {0, 0} until the texture has storage
} kel_vc_GlTextureSize;

// The luma texels [x0, x1) x [y0, y1) of an image that mesh passes may have
// changed since its storage was cleared to zeros; every texel outside still
// holds zero. known = 0: nothing is known, any texel may hold anything.
typedef struct kel_vc_GlPainted {
  int32_t x0, y0, x1, y1;
  int32_t known;
} kel_vc_GlPainted;

typedef struct kel_vc_GlRenderer {
  GLuint* textures;          // two per image
  GLuint framebuffers[4];    // the first renders and reads; the rest are only made
  GLuint renderbuffers[2];   // made and deleted only
  GLuint packBuffers[4];     // the first is the read-back's pixel-pack buffer, its storage kept
  GLuint program1;           // mesh pass, luma
  GLuint program2;           // mesh pass, chroma
  GLuint program3;           // projective pass, built on its first use
  GLuint meshBuffers[4];     // vertices, indices; the rest are only made
  kel_vc_GlTextureSize* sizes;  // one per texture: the only record of storage
  int32_t textureCount;      // twice the image count
  kel_vc_GlContext* context;
  kel_com_MemCtx* memctx;
  int32_t binariesLoaded;
  kel_vc_ProgramBinary binaries[KEL_VC_PROGRAM_CACHE_ENTRIES];  // 0 luma, 1 chroma
  // Beyond the programs above: the rotation pass's program (built on its
  // first use) and the copies of a tile's drawn region that the mesh pass
  // reads the current content from (luma RG8, chroma RGBA8).
  GLuint rotationProgram;
  GLuint scratch[2];
  kel_vc_GlTextureSize scratchSizes[2];
  // Bytes of storage the first pack buffer holds; 0 until a read or a
  // reservation gives it some.
  GLsizeiptr packBytes;
  // One per image: what its mesh passes painted, so that a read-back reads
  // only that and writes the decoded zeros of the rest without reading them.
  kel_vc_GlPainted* painted;
} kel_vc_GlRenderer;

// An object set of the older renderer layout; kel_vc_Gl_createObjectSet fills it.
typedef struct kel_vc_GlObjectSet {
  GLuint textures[2];
  GLuint framebuffers[3];
  GLuint buffers[2][3];
  GLuint renderbuffers[2];
} kel_vc_GlObjectSet;

// Stores the memory context; no context, no arrays, texture count 0. 0.
kel_com_Status kel_vc_GlRenderer_init(kel_vc_GlRenderer* r, kel_com_MemCtx* memctx);
// All GL objects for n images and both mesh programs (from loaded binaries
// when they load, else compiled). 0x80000004 when the arrays cannot be
// allocated; 0x80000000 when a GL command fails, the context cannot be bound
// or a program cannot be built (every other object is made; destroy is safe).
kel_com_Status kel_vc_GlRenderer_create(kel_vc_GlRenderer* r, kel_vc_GlContext* context, int32_t imageCount);
// Fills image n's pair: luma from plane 0, chroma from plane 1 for the two
// semi-planar 4:2:0 formats; other one-plane formats fill the luma only.
// 0x80000001 for a missing image or plane, a size below 1 or n outside the
// renderer; 0x80000010 for planar formats; 0x80000000 for a GL or context
// failure.
kel_com_Status kel_vc_GlRenderer_uploadImage(kel_vc_GlRenderer* r, const kel_com_Image* image, int32_t n);
// Reads image n's textures into the destination: a tile (n >= 30) decoded
// from its encoding, a slot image as its plain samples. Rows split
// into 16 jobs on the scheduler (NULL: in the caller). An image without
// storage leaves the destination untouched and gives 0. 0x80000001 for a
// missing destination, an odd width, one larger than the texture, or n
// outside the renderer; 0x80000000 for a GL or context failure.
kel_com_Status kel_vc_GlRenderer_readImage(kel_vc_GlRenderer* r, kel_com_Image* dst, int32_t n,
                                           kel_com_TaskScheduler* scheduler);
// Gives the read-back's pack buffer room for a width x height read (its
// larger, luma half), so that a read does not pay for fresh storage; the
// storage is kept and only grows. 0x80000001 for a size below 1; 0x80000000
// for a GL or context failure.
kel_com_Status kel_vc_GlRenderer_reserveReadBack(kel_vc_GlRenderer* r, int32_t width, int32_t height);
// Deletes every GL object and frees the arrays and binaries; safe on an
// initialised, half-made or context-less renderer (0x80000000 then, when the
// GL objects could not be reached).
kel_com_Status kel_vc_GlRenderer_destroy(kel_vc_GlRenderer* r);
// Storage for image n: R8 width x height and RG8 of half that, each only when
// its size differs. No bracket of its own.
kel_com_Status kel_vc_GlRenderer_ensureTextureSize(kel_vc_GlRenderer* r, int32_t n, int32_t width, int32_t height);
// A linked program of the two texts, or 0. Needs a current context.
GLuint kel_vc_GlRenderer_buildProgram(const char* vertexText, const char* fragmentText);
// Compiles one shader and attaches it when it compiled; the result is the
// last GL check's, so a compile error shows in buildProgram only.
kel_com_Status kel_vc_GlRenderer_compileShader(GLuint program, GLenum type, const char* text);
kel_com_Status kel_vc_Gl_createObjectSet(kel_vc_GlObjectSet* set);

// Mesh blend pass: draws the slot image d's warp mesh (node columns c0..c1,
// rows r0..r1 of a mesh with `stride` nodes per row and `rows` rows) into the
// tile image a of tileWidth x tileHeight canvas pixels at the tile origin
// (20.12). 0x80000001 for images outside the renderer or below the tiles,
// node ranges outside the mesh, or more vertices than 16-bit indices reach; an
// empty range or a mesh of one column or row draws nothing and gives 0;
// 0x80000002 when the slot's frame was never uploaded.
kel_com_Status kel_vc_GlRenderer_drawMeshBlend(kel_vc_GlRenderer* r, int32_t a, int32_t tileWidth, int32_t tileHeight,
                                               int32_t d, const kel_vc_MeshNode* nodes, const kel_vc_Transform* map,
                                               const kel_vc_Transform* rotation, double maskStrength, int32_t stride,
                                               int32_t rows, int32_t originX, int32_t originY, int32_t c0, int32_t c1,
                                               int32_t r0, int32_t r1, int32_t outputRotation);
// Full-texture passes from image j into image i (w x h, chroma half that):
// the rotation pass looks the view through T up in a spherical source; the
// projective pass maps it back through T's inverse. Span s: the view's half
// extent is s / 2 (times w / h across).
kel_com_Status kel_vc_GlRenderer_drawRotation(kel_vc_GlRenderer* r, int32_t i, int32_t j, const kel_vc_Transform* t,
                                              int32_t w, int32_t h, float span);
kel_com_Status kel_vc_GlRenderer_drawProjective(kel_vc_GlRenderer* r, int32_t i, int32_t j, const kel_vc_Transform* t,
                                                int32_t w, int32_t h, float span);

// Program-binary cache (blob layout in program_cache.h). getSize and save
// build both programs in a temporary context of their own on the caller's
// thread and restore its binding; load copies a blob into the renderer.
kel_com_Status kel_vc_ProgramCache_getSize(int32_t* size);
kel_com_Status kel_vc_ProgramCache_save(uint8_t* buffer, int32_t capacity, int32_t* size);
kel_com_Status kel_vc_ProgramCache_load(kel_vc_GlRenderer* r, const uint8_t* blob, int32_t n);

#ifdef __cplusplus
}

// Internal: the triangle-strip indices of a mesh range (vertex index
// i * C + k for vertex row i and column k, C = c1 - c0 + 1): one run per
// stretch of drawn cells in a band, runs joined by a repeated index. Writes at
// most C (r1 - r0) 8 + 2 indices and returns their count.
int32_t kel_vc_MeshBlend_buildStrip(const kel_vc_MeshNode* nodes, int32_t stride, int32_t c0, int32_t c1, int32_t r0,
                                    int32_t r1, uint16_t* indices);
#endif

#endif  // KEL_ENGINE_RENDER_GL_RENDERER_H

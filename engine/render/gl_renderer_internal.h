// Shared between the renderer's sources: shader texts deciphered for the
// compiler, and programs built from them. Internal.
#ifndef KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H
#define KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H

#include <GLES3/gl32.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

struct kel_vc_GlRenderer;

namespace kel_vc_render {

// A fresh NUL-terminated copy of text id, deciphered; NULL when it cannot be
// allocated. Free with kel_com_Mem_free on the same memory context.
char* decipherShaderText(kel_com_MemCtx* memctx, int id);

// Deciphers both texts, builds a program of them and frees the texts; 0 on
// any failure. Needs a current context.
GLuint buildProgramFromTexts(kel_com_MemCtx* memctx, int vertexId, int fragmentId);

// Storage of at least `bytes` for the read-back's pack buffer, kept across
// reads; leaves no pack buffer bound. Needs the renderer's context current.
kel_com_Status reservePackBuffer(kel_vc_GlRenderer* r, GLsizeiptr bytes);

// What a read wrote: every luma row, and the chroma rows of every even luma
// row below the height (all of them for an even height).
enum { KEL_VC_READ_LUMA = 1, KEL_VC_READ_CHROMA = 2 };

// kel_vc_GlRenderer_readImage, telling the caller which planes it wrote, so
// that a caller that clears what no read fills need not clear first.
kel_com_Status readImageWritten(kel_vc_GlRenderer* r, kel_com_Image* dst, int32_t n, kel_com_TaskScheduler* scheduler,
                                int32_t* written);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H

// Shared between the renderer's sources: shader texts deciphered for the
// compiler, and programs built from them. Internal.
#ifndef KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H
#define KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H

#include <GLES3/gl32.h>

#include "common/base/mem.h"
#include "common/base/status.h"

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

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_GL_RENDERER_INTERNAL_H

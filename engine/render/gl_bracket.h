// The context bracket of every GPU operation, as a scope: save the thread's
// binding and bind the engine's context on entry, restore on every exit.
// Internal to the renderer's sources.
#ifndef KEL_ENGINE_RENDER_GL_BRACKET_H
#define KEL_ENGINE_RENDER_GL_BRACKET_H

#include "engine/render/gl_context.h"

namespace kel_vc_render {

class GlBracket {
 public:
  explicit GlBracket(kel_vc_GlContext* ctx) : ctx_(ctx) {
    // Without a bound context GL commands do nothing and report no error,
    // so an operation must not go on when the bind failed.
    bound_ = ctx != nullptr && kel_vc_GlContext_saveCurrent(ctx) == KEL_COM_OK &&
             kel_vc_GlContext_makeCurrent(ctx) == KEL_COM_OK;
  }
  ~GlBracket() {
    if (ctx_ != nullptr) kel_vc_GlContext_restoreCurrent(ctx_);
  }
  GlBracket(const GlBracket&) = delete;
  GlBracket& operator=(const GlBracket&) = delete;
  bool bound() const { return bound_; }

 private:
  kel_vc_GlContext* ctx_;
  bool bound_;
};

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_GL_BRACKET_H

// Test seam of the renderer: replace a shader text (by its kel_vc_ShaderTextId)
// with a readable one, for instance one that does not compile. NULL puts the
// library's own text back. Not part of any export.
#ifndef KEL_ENGINE_RENDER_GL_RENDERER_TESTING_H
#define KEL_ENGINE_RENDER_GL_RENDERER_TESTING_H

extern "C" void kel_vc_GlRendererTesting_setShaderText(int id, const char* text);

#endif  // KEL_ENGINE_RENDER_GL_RENDERER_TESTING_H

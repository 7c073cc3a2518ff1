// Test hooks of the GL dispatch table: watch or replace the name lookup and
// put every stub back. Not part of any export.
#ifndef KEL_ENGINE_RENDER_GL_TESTING_H
#define KEL_ENGINE_RENDER_GL_TESTING_H

extern "C" {

// While set, the stubs call lookup(name) instead of kel_vc_Gl_getProcAddress;
// NULL restores it.
void kel_vc_GlTesting_setLookup(void* (*lookup)(const char* name));

// Every slot holds its stub again and no missing command is pending.
void kel_vc_GlTesting_resetTable(void);

}  // extern "C"

#endif  // KEL_ENGINE_RENDER_GL_TESTING_H

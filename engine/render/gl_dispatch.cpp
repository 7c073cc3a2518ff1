// The GL dispatch table, its lazy stubs and the lookup they use.
#include "engine/render/gl_dispatch.h"

#include <EGL/egl.h>
#include <stddef.h>

#include <atomic>

#include "engine/render/gl_testing.h"

namespace {

constexpr const char* kCommandNames[] = {
#define KEL_GL_NAME(name) #name,
    KEL_GL_COMMANDS(KEL_GL_NAME)
#undef KEL_GL_NAME
};
static_assert(sizeof(kCommandNames) / sizeof(kCommandNames[0]) == KEL_GL_COMMAND_COUNT, "command count");
static_assert(sizeof(kel_vc_GlDispatch) == KEL_GL_COMMAND_COUNT * sizeof(void*), "one pointer per slot");

constexpr size_t slotOf(size_t offset) { return offset / sizeof(void*); }
// The groups and the slots that the rest of the engine calls by name.
#define KEL_GL_AT(name, slot) static_assert(slotOf(offsetof(kel_vc_GlDispatch, name)) == slot, #name);
KEL_GL_AT(glActiveTexture, 0)
KEL_GL_AT(glAttachShader, 1)
KEL_GL_AT(glBindBuffer, 3)
KEL_GL_AT(glBindFramebuffer, 4)
KEL_GL_AT(glBindTexture, 6)
KEL_GL_AT(glBufferData, 12)
KEL_GL_AT(glClear, 15)
KEL_GL_AT(glClearColor, 16)
KEL_GL_AT(glCompileShader, 20)
KEL_GL_AT(glCreateProgram, 25)
KEL_GL_AT(glCreateShader, 26)
KEL_GL_AT(glDeleteBuffers, 28)
KEL_GL_AT(glDeleteFramebuffers, 29)
KEL_GL_AT(glDeleteProgram, 30)
KEL_GL_AT(glDeleteRenderbuffers, 31)
KEL_GL_AT(glDeleteShader, 32)
KEL_GL_AT(glDeleteTextures, 33)
KEL_GL_AT(glDrawArrays, 40)
KEL_GL_AT(glDrawElements, 41)
KEL_GL_AT(glEnableVertexAttribArray, 43)
KEL_GL_AT(glFramebufferTexture2D, 47)
KEL_GL_AT(glGenBuffers, 49)
KEL_GL_AT(glGenFramebuffers, 51)
KEL_GL_AT(glGenRenderbuffers, 52)
KEL_GL_AT(glGenTextures, 53)
KEL_GL_AT(glGetAttribLocation, 57)
KEL_GL_AT(glGetError, 60)
KEL_GL_AT(glGetProgramiv, 64)
KEL_GL_AT(glGetShaderiv, 67)
KEL_GL_AT(glGetUniformLocation, 76)
KEL_GL_AT(glIsProgram, 84)
KEL_GL_AT(glIsShader, 86)
KEL_GL_AT(glLinkProgram, 89)
KEL_GL_AT(glPixelStorei, 90)
KEL_GL_AT(glReadPixels, 92)
KEL_GL_AT(glShaderSource, 98)
KEL_GL_AT(glTexImage2D, 105)
KEL_GL_AT(glTexParameteri, 108)
KEL_GL_AT(glUniform1f, 111)
KEL_GL_AT(glUniform1i, 113)
KEL_GL_AT(glUniform2f, 115)
KEL_GL_AT(glUniformMatrix3fv, 128)
KEL_GL_AT(glUseProgram, 130)
KEL_GL_AT(glVertexAttribPointer, 140)
KEL_GL_AT(glViewport, 141)
KEL_GL_AT(glReadBuffer, 142)
KEL_GL_AT(glUnmapBuffer, 156)
KEL_GL_AT(glMapBufferRange, 168)
KEL_GL_AT(glGetInternalformativ, 245)
KEL_GL_AT(glGetProgramBinary, 238)
KEL_GL_AT(glProgramBinary, 239)
KEL_GL_AT(glDispatchCompute, 246)
KEL_GL_AT(glVertexBindingDivisor, 313)
KEL_GL_AT(glBlendBarrier, 314)
KEL_GL_AT(glTexStorage3DMultisample, 357)
#undef KEL_GL_AT

std::atomic<void* (*)(const char*)> g_lookup{&kel_vc_Gl_getProcAddress};
std::atomic<int> g_missing{0};

// The table itself; defined below, once the stubs that fill it exist.
struct Table {
  static kel_vc_GlDispatch slots;
};

// A slot's store is one pointer-sized write: a racing reader sees the stub or
// the final address, and both reach the command.
template <typename F>
void storeSlot(F* slot, F value) {
  __atomic_store(slot, &value, __ATOMIC_RELEASE);
}

// What a command whose lookup found nothing answers: a zero result, and a
// note that the next error check reports.
template <typename F>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
  static R call(A...) {
    g_missing.store(1, std::memory_order_relaxed);
    return R();
  }
};

// The stub of one slot: look the command up, replace itself in the slot and
// forward the arguments exactly as received.
template <typename F, F kel_vc_GlDispatch::*Member, size_t Slot>
struct kel_vc_GlDispatch_lazyStub;
template <typename R, typename... A, R (*kel_vc_GlDispatch::*Member)(A...), size_t Slot>
struct kel_vc_GlDispatch_lazyStub<R (*)(A...), Member, Slot> {
  static R call(A... args) {
    using Fn = R (*)(A...);
    void* address = g_lookup.load(std::memory_order_relaxed)(kCommandNames[Slot]);
    if (address == nullptr) {
      storeSlot<Fn>(&(Table::slots.*Member), &Missing<Fn>::call);
      return Missing<Fn>::call(args...);
    }
    Fn fn = reinterpret_cast<Fn>(address);
    storeSlot<Fn>(&(Table::slots.*Member), fn);
    return fn(args...);
  }
};

#define KEL_GL_STUB(name)                                                    \
  &kel_vc_GlDispatch_lazyStub<decltype(&::name), &kel_vc_GlDispatch::name, \
                              slotOf(offsetof(kel_vc_GlDispatch, name))>::call,
constexpr kel_vc_GlDispatch kStubs = {KEL_GL_COMMANDS(KEL_GL_STUB)};
#undef KEL_GL_STUB

}  // namespace

// Constant-initialised: the table is ready before any constructor runs.
kel_vc_GlDispatch Table::slots = kStubs;

extern "C" {

kel_vc_GlDispatch* const kel_vc_gl = &Table::slots;

void* kel_vc_Gl_getProcAddress(const char* name) {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

const char* kel_vc_GlDispatch_commandName(int slot) {
  if (slot < 0 || slot >= KEL_GL_COMMAND_COUNT) return nullptr;
  return kCommandNames[slot];
}

int kel_vc_GlDispatch_takeMissing(void) { return g_missing.exchange(0, std::memory_order_relaxed); }

void kel_vc_GlTesting_setLookup(void* (*lookup)(const char* name)) {
  g_lookup.store(lookup != nullptr ? lookup : &kel_vc_Gl_getProcAddress, std::memory_order_relaxed);
}

void kel_vc_GlTesting_resetTable(void) {
  Table::slots = kStubs;
  g_missing.store(0, std::memory_order_relaxed);
}

}  // extern "C"

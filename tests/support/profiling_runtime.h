// Whether a test program is linked with a profiling runtime (built for a
// coverage report or a profile), and whether the environment says the tree is
// no such build. The exhaustive integer square root test checks a reduced set
// in such a program; the coverage entry (tests/coverage) shows that the
// detector names the runtime of a program that does link one.
#ifndef KEL_TESTS_SUPPORT_PROFILING_RUNTIME_H
#define KEL_TESTS_SUPPORT_PROFILING_RUNTIME_H

#include <stdlib.h>
#include <string.h>

#include <string>

// Defined by the profiling runtime that an instrumented program links, and
// by nothing else: GCC's libgcov (--coverage, -fprofile-arcs,
// -fprofile-generate) defines __gcov_master beside the __gcov_init that every
// instrumented object calls, clang's runtime __gcov_dump beside its
// llvm_gcov_init (--coverage) and __llvm_profile_runtime
// (-fprofile-instr-generate). None of them is named by the instrumentation of
// a file that includes this: a weak reference to one that is would make that
// file's own reference weak, and a program instrumented in that file alone
// would link without its runtime. Asked at run time, the answer holds however
// the coverage was asked for: in the flags of the whole tree, per target,
// through the environment or by a compiler wrapper; neither compiler defines
// a macro for it.
extern "C" {
extern char __gcov_master __attribute__((weak));
void __gcov_dump(void) __attribute__((weak));
extern int __llvm_profile_runtime __attribute__((weak));
}

namespace kel_test {

// The profiling runtime's symbols that this program defines, by name, each
// after a space; empty when it is not instrumented.
inline std::string profilingRuntime() {
  std::string names;
  if (&__gcov_master != nullptr) names += " __gcov_master";
  if (&__gcov_dump != nullptr) names += " __gcov_dump";
  if (&__llvm_profile_runtime != nullptr) names += " __llvm_profile_runtime";
  return names;
}

// KEL_NOT_COVERAGE_TREE=1, set by the test command's stages, none of which
// builds for a coverage report: there a profiling runtime's symbol is a stray
// definition, and the reduced check would hide it. Only "1" says so: "0" or
// "no", read as set, would take a real coverage tree's program for a stray one.
inline bool notACoverageTree() {
  const char* v = getenv("KEL_NOT_COVERAGE_TREE");
  return v != nullptr && strcmp(v, "1") == 0;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_PROFILING_RUNTIME_H

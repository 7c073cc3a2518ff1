// KEL_VECT_CLONES marks a plain loop's function that the compiler should also
// build for AVX2, the better build chosen when the library loads. Rows of
// three-byte pixels need byte shuffles to go into vector lanes, and x86-64's
// base instruction set has none, so there such loops vectorise only in the
// AVX2 build; the default build keeps the same loop, so the bytes are the
// same whichever runs. Other targets (NEON loads three-byte pixels directly)
// build the function once. Under ThreadSanitizer there is one build too: the
// loader runs the choosing function while it relocates the program, before
// the sanitizer's runtime is set up, and the instrumented chooser crashes.
// Clang builds one too: it clones no function template (most of these are),
// and the bytes are the same without the clone.
#ifndef KEL_COMMON_IMAGE_VECT_CLONES_H
#define KEL_COMMON_IMAGE_VECT_CLONES_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KEL_VECT_CLONES __attribute__((target_clones("default", "avx2")))
#else
#define KEL_VECT_CLONES
#endif

#endif  // KEL_COMMON_IMAGE_VECT_CLONES_H

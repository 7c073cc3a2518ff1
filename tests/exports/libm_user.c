/* A library that takes one function from the system's mathematics library,
   the case the no-libm check must fail on. The cube root is libm's alone
   (libc repeats none of it), and of an argument the compiler cannot fold it
   into a constant or expand it into instructions. */
#include <math.h>

__attribute__((visibility("default"))) double kel_test_cubeRoot(double x) { return cbrt(x); }

// The shared linear algebra and Q15 conversion of the solver models.
#include "engine/registration/solver_linear.h"

#include <string.h>

#include "common/base/arm_semantics.h"

namespace kel_vc_registration {

namespace {
double absolute(double x) { return x < 0.0 ? -x : x; }
}  // namespace

int32_t solveLdlt(double* h, double* diag, double* x, const double* g, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < i; ++k) {
      double v = h[k * n + i];
      for (size_t j = 0; j < k; ++j) v -= h[i * n + j] * h[k * n + j] * diag[j];
      h[i * n + k] = v / diag[k];
    }
    double v = h[i * n + i];
    for (size_t j = 0; j < i; ++j) v -= h[i * n + j] * h[i * n + j] * diag[j];
    if (absolute(v) < 1e-16) return KEL_VC_SOLVER_PIVOT_TOO_SMALL;
    diag[i] = v;
  }
  for (size_t i = 0; i < n; ++i) {
    double v = g[i];
    for (size_t k = 0; k < i; ++k) v -= h[i * n + k] * x[k];
    x[i] = v;
  }
  for (size_t i = 0; i < n; ++i) {
    if (absolute(diag[i]) < 1e-16) return KEL_VC_SOLVER_SINGULAR;
    x[i] /= diag[i];
  }
  for (size_t i = n; i-- > 0;) {
    double v = x[i];
    for (size_t k = i + 1; k < n; ++k) v -= h[k * n + i] * x[k];
    x[i] = v;
  }
  return KEL_VC_SOLVER_SOLVED;
}

double* allocDoubles(kel_com_MemCtx* mem, size_t count) {
  return (double*)kel_com_Mem_malloc(mem, (count == 0 ? 1 : count) * sizeof(double));
}

bool allocArrays(kel_com_MemCtx* mem, double** const* arrays, const size_t* counts, int n) {
  bool complete = true;
  for (int k = 0; k < n; ++k) {
    *arrays[k] = allocDoubles(mem, counts[k]);
    if (*arrays[k] == NULL) complete = false;
  }
  if (!complete) {
    freeArrays(mem, arrays, n);
    return false;
  }
  for (int k = 0; k < n; ++k) memset(*arrays[k], 0, counts[k] * sizeof(double));
  return true;
}

void freeArrays(kel_com_MemCtx* mem, double** const* arrays, int n) {
  for (int k = 0; k < n; ++k) {
    kel_com_Mem_free(mem, *arrays[k]);
    *arrays[k] = NULL;
  }
}

kel_com_Status checkNodeCount(int32_t n) {
  // n x n tables of a dozen doubles stay well inside a 64-bit size.
  if (n < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (n > (1 << 24)) return KEL_COM_ERROR_NO_MEMORY;
  return KEL_COM_OK;
}

void planarHomographyQ15(kel_vc_HomographyQ15* out, const kel_vc_Transform* t) {
  for (int k = 0; k < 6; ++k) out->h[k] = kel_com_Arm_roundToInt32(t->m[k] * 32768.0);
  out->h[6] = 0;
  out->h[7] = 0;
  out->h[8] = 0x8000;
}

}  // namespace kel_vc_registration

// The symmetric eigen solver a caller hands to the fundamental-matrix fit,
// over Eigen: eigenvalues in descending order, unit eigenvectors as rows.
#ifndef KEL_TESTS_SUPPORT_EIGEN_HOOK_H
#define KEL_TESTS_SUPPORT_EIGEN_HOOK_H

#include <stdint.h>

#include <Eigen/Dense>

namespace kel_test {

inline void eigenHook(double* values, double* vectors, const double* matrix, int32_t n) {
  Eigen::MatrixXd m(n, n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) m(r, c) = matrix[r * n + c];
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(m);
  // Eigen sorts ascending; the hook's contract is descending.
  for (int i = 0; i < n; ++i) {
    const int src = n - 1 - i;
    values[i] = es.eigenvalues()(src);
    for (int k = 0; k < n; ++k) vectors[i * n + k] = es.eigenvectors()(k, src);
  }
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_EIGEN_HOOK_H

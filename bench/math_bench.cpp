// Speed of the library's scalar mathematics next to the C library's functions
// (informational: the library's own functions are used for reproducibility,
// not speed).
#include <benchmark/benchmark.h>

#include <math.h>

#include <random>
#include <vector>

#include "common/base/math.h"

namespace {

std::vector<double> inputs(double lo, double hi) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(4096);
  for (double& x : v) x = d(rng);
  return v;
}

void unary(benchmark::State& state, double (*F)(double), double lo, double hi) {
  const std::vector<double> in = inputs(lo, hi);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(in[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

void binary(benchmark::State& state, double (*F)(double, double), double lo, double hi) {
  const std::vector<double> a = inputs(lo, hi);
  std::vector<double> b = inputs(-10, 10);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(a[i], b[(i * 7) & 4095]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

double libmExp(double x) { return exp(x); }
double libmSqrt(double x) { return sqrt(x); }
double libmSin(double x) { return sin(x); }
double libmCos(double x) { return cos(x); }
double libmAtan2(double y, double x) { return atan2(y, x); }
double libmPow(double x, double y) { return pow(x, y); }

}  // namespace

BENCHMARK_CAPTURE(unary, kel_exp, kel_com_Math_exp, -50.0, 50.0);
BENCHMARK_CAPTURE(unary, libm_exp, libmExp, -50.0, 50.0);
BENCHMARK_CAPTURE(unary, kel_sqrt, kel_com_Math_sqrt, 0.0, 1e6);
BENCHMARK_CAPTURE(unary, libm_sqrt, libmSqrt, 0.0, 1e6);
BENCHMARK_CAPTURE(unary, kel_sin, kel_com_Math_sin, -10.0, 10.0);
BENCHMARK_CAPTURE(unary, libm_sin, libmSin, -10.0, 10.0);
BENCHMARK_CAPTURE(unary, kel_cos, kel_com_Math_cos, -10.0, 10.0);
BENCHMARK_CAPTURE(unary, libm_cos, libmCos, -10.0, 10.0);
BENCHMARK_CAPTURE(binary, kel_atan2, kel_com_Math_atan2, -10.0, 10.0);
BENCHMARK_CAPTURE(binary, libm_atan2, libmAtan2, -10.0, 10.0);
BENCHMARK_CAPTURE(binary, kel_pow, kel_com_Math_pow, 0.0, 100.0);
BENCHMARK_CAPTURE(binary, libm_pow, libmPow, 0.0, 100.0);

// The running window sum along one line with the edge sample replicated, in
// one sweep of three stretches. No include guard: it is included inside a
// namespace, once by box_line.h for plain code and once more inside each
// vector target's namespace, where the sweep runs on that target's vectors
// (the accumulator then holds lanes of independent lines).

// t[x] = sum of s[clamp(x + k, 0, n - 1)] for k = -r..r, for 2r + 1 <= n.
// in(i) loads sample i as Acc, out(x, t) takes the sum at x. Acc is float for
// single-precision sums (whose order of additions is fixed here) and uint32_t
// for integer sums, which wrap and are taken modulo the stored width.
template <typename Acc, class In, class Out>
inline void boxRunningSum(const In& in, const Out& out, int32_t n, int32_t r) {
  const Acc first = in(0);
  Acc t = static_cast<Acc>(r + 1) * first;
  if (r >= 1) {
    t += first;
    for (int32_t k = 1; k < r; ++k) t += in(k);
  }
  t += in(r);
  t -= first;
  out(0, t);
  int32_t x = 1;
  for (; x <= r; ++x) {  // the leaving sample is s[0]
    t += in(x + r);
    t -= first;
    out(x, t);
  }
  for (; x < n - r; ++x) {
    t += in(x + r);
    t -= in(x - r - 1);
    out(x, t);
  }
  const Acc last = in(n - 1);
  for (; x < n; ++x) {  // the entering sample is s[n - 1]
    t += last;
    t -= in(x - r - 1);
    out(x, t);
  }
}

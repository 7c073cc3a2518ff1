// The selection networks of the rank filters, over any sample or vector type
// T and any minimum and maximum S (S::mn, S::mx): the extreme of a 3x3
// window, the median of nine and the median of a five-point cross. The C row
// kernels and every vector body run these same networks in the same order of
// operations, which decides the result wherever a comparison with a NaN hands
// on one operand. Included inside a namespace (the C kernels' and each
// instruction set's), hence no include guard.

// The larger (kMin false) or smaller of each row's three samples, then of the
// three row values: above, centre, below.
template <class S, bool kMin>
struct Extreme9Net {
  template <typename T>
  static T f(T x, T y) {
    return kMin ? S::mn(x, y) : S::mx(x, y);
  }
  template <typename T>
  static T of(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    return f(f(f(f(al, am), ar), f(f(cl, cm), cr)), f(f(bl, bm), br));
  }
};

// The median of nine: each row's triple sorted (lo, hi, then its minimum,
// middle and maximum), the largest row minimum P, the median of the row
// middles M, the smallest row maximum Q, and the median of Q, M and P.
template <class S>
struct Median9Net {
  template <typename T>
  static T med3(T u, T v, T w) {
    return S::mx(S::mn(u, v), S::mn(S::mx(u, v), w));
  }
  template <typename T>
  static void sort3(T l, T m, T r, T* lo3, T* mid3, T* hi3) {
    const T lo = S::mn(l, m), hi = S::mx(l, m), t = S::mn(hi, r);
    *hi3 = S::mx(hi, r);
    *lo3 = S::mn(lo, t);
    *mid3 = S::mx(lo, t);
  }
  template <typename T>
  static T of(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    T minA, midA, maxA, minC, midC, maxC, minB, midB, maxB;
    sort3(al, am, ar, &minA, &midA, &maxA);
    sort3(cl, cm, cr, &minC, &midC, &maxC);
    sort3(bl, bm, br, &minB, &midB, &maxB);
    const T p = S::mx(S::mx(minA, minC), minB);
    const T m = med3(midA, midC, midB);
    const T q = S::mn(S::mn(maxA, maxC), maxB);
    return med3(q, m, p);
  }
};

// The median of up, left, centre, right and down: the two middle values of
// the pairs (up, left) and (right, down), then the median of those two and
// the centre.
template <class S>
struct Cross5Net {
  template <typename T>
  static T of(T up, T left, T centre, T right, T down) {
    const T a = S::mn(up, left), b = S::mx(up, left), c = S::mn(right, down), e = S::mx(right, down);
    const T lo = S::mx(a, c), hi = S::mn(b, e);
    return S::mx(S::mn(hi, centre), S::mn(S::mx(hi, centre), lo));
  }
};

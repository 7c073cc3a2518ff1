// Chroma passes of the plane smoother: each chroma sample becomes the mean of
// itself, its four direct neighbours and those far candidates of the pass's
// offset table whose U, V and luma all lie within the threshold of its own.
// One kernel per chroma layout (semi-planar and planar 4:2:0, packed 4:2:2)
// and one border job per layout: strips and corners with the offsets turned
// inward, then the outer chroma ring with a plain four-neighbour average.
#include <initializer_list>
#include <type_traits>

#include "common/filter/plane_smoother.h"
#include "common/filter/plane_smoother_chroma_vec.h"
#include "common/filter/plane_smoother_rows.h"

using kel_com_smoother::absDiff;
using kel_com_smoother::forGroups;
using kel_com_smoother::Rows;

namespace {

constexpr int32_t kMargin = 20;

// One row of samples: its luma and its two chroma components, each indexed
// through the layout's lumaIndex / chromaIndex of the sample's luma x.
struct View {
  const uint8_t* y;
  const uint8_t* c0;
  const uint8_t* c1;
};

// Chroma and luma of a sample at luma position (x, y), x even (and y even for
// 4:2:0). Ring access is by chroma position (i, j) and component.
struct SemiPlanar {
  static constexpr int32_t kRowStep = 2;
  static constexpr bool kPacked = false;
  Rows luma, chroma;
  explicit SemiPlanar(const kel_com_PlaneSmootherPassJob* job)
      : luma{job->dst->plane[0], job->dst->stride[0], NULL}, chroma{job->dst->plane[1], job->dst->stride[1], NULL} {}
  static bool accepts(kel_com_PixelFormat f) {
    return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
  }
  void set(int32_t x, int32_t y, uint8_t c0, uint8_t c1) const {
    uint8_t* p = chroma.write(y >> 1) + x;
    p[0] = c0;
    p[1] = c1;
  }
  uint8_t* ring(int32_t comp, int32_t i, int32_t j) const { return chroma.write(j) + 2 * i + comp; }
  View view(int32_t y) const {
    const uint8_t* c = chroma.read(y >> 1);
    return View{luma.read(y), c, c + 1};
  }
  static ptrdiff_t lumaIndex(int32_t x) { return x; }
  static ptrdiff_t chromaIndex(int32_t x) { return x; }
};

struct Planar {
  static constexpr int32_t kRowStep = 2;
  static constexpr bool kPacked = false;
  Rows luma, u, v;
  explicit Planar(const kel_com_PlaneSmootherPassJob* job)
      : luma{job->dst->plane[0], job->dst->stride[0], NULL},
        u{job->dst->plane[1], job->dst->stride[1], NULL},
        v{job->dst->plane[2], job->dst->stride[2], NULL} {}
  static bool accepts(kel_com_PixelFormat f) { return f == KEL_COM_PF_YUV420_PLANAR; }
  void set(int32_t x, int32_t y, uint8_t c0, uint8_t c1) const {
    u.write(y >> 1)[x >> 1] = c0;
    v.write(y >> 1)[x >> 1] = c1;
  }
  uint8_t* ring(int32_t comp, int32_t i, int32_t j) const { return (comp ? v : u).write(j) + i; }
  View view(int32_t y) const { return View{luma.read(y), u.read(y >> 1), v.read(y >> 1)}; }
  static ptrdiff_t lumaIndex(int32_t x) { return x; }
  static ptrdiff_t chromaIndex(int32_t x) { return x >> 1; }
};

struct Packed {
  static constexpr int32_t kRowStep = 1;
  static constexpr bool kPacked = true;
  Rows rows;
  int32_t lumaByte = 0, uByte = 1, vByte = 3;
  explicit Packed(const kel_com_PlaneSmootherPassJob* job) : rows{job->dst->plane[0], job->dst->stride[0], job->seam} {
    int32_t y1 = 0;
    kel_com_PixelFormat_getYuv422Order(&lumaByte, &y1, &uByte, &vByte, job->dst->format);
  }
  static bool accepts(kel_com_PixelFormat f) { return kel_com_smoother::servedPackedOrder(f); }
  void set(int32_t x, int32_t y, uint8_t c0, uint8_t c1) const {
    uint8_t* p = rows.write(y) + 2 * x;
    p[uByte] = c0;
    p[vByte] = c1;
  }
  uint8_t* ring(int32_t comp, int32_t i, int32_t j) const { return rows.write(j) + 4 * i + (comp ? vByte : uByte); }
  View view(int32_t y) const {
    const uint8_t* r = rows.read(y);
    return View{r + lumaByte, r + uByte, r + vByte};
  }
  static ptrdiff_t lumaIndex(int32_t x) { return 2 * (ptrdiff_t)x; }
  static ptrdiff_t chromaIndex(int32_t x) { return 2 * (ptrdiff_t)x; }
};

// The rows one sample row reads: the centre row, the rows of the seven
// candidates and the rows above and below.
struct RowSet {
  View centre, up, down;
  View cand[7];
  int32_t dx[7];
};

template <typename L>
RowSet rowsOf(const L& l, const kel_com_PlaneSmootherPassJob* job, int32_t y) {
  RowSet r;
  r.centre = l.view(y);
  r.up = l.view(y - L::kRowStep);
  r.down = l.view(y + L::kRowStep);
  for (int32_t k = 1; k < 8; ++k) {
    r.cand[k - 1] = l.view(y + job->active[k].dy);
    r.dx[k - 1] = job->active[k].dx;
  }
  return r;
}

template <typename L>
void filterSample(const RowSet& r, int32_t t, const int32_t* reciprocals, int32_t x, uint8_t* out) {
  const ptrdiff_t ci = L::chromaIndex(x);
  const int32_t c0 = r.centre.c0[ci], c1 = r.centre.c1[ci], yc = r.centre.y[L::lumaIndex(x)];
  int32_t s0 = c0, s1 = c1, n = 0;
  for (int32_t k = 0; k < 7; ++k) {
    const int32_t cx = x + r.dx[k];
    const ptrdiff_t di = L::chromaIndex(cx);
    const int32_t d0 = r.cand[k].c0[di], d1 = r.cand[k].c1[di];
    if (absDiff(c0, d0) < t && absDiff(c1, d1) < t && absDiff(yc, r.cand[k].y[L::lumaIndex(cx)]) < t) {
      s0 += d0;
      s1 += d1;
      ++n;
    }
  }
  const ptrdiff_t left = L::chromaIndex(x - 2), right = L::chromaIndex(x + 2);
  s0 += r.centre.c0[left] + r.centre.c0[right] + r.up.c0[ci] + r.down.c0[ci];
  s1 += r.centre.c1[left] + r.centre.c1[right] + r.up.c1[ci] + r.down.c1[ci];
  const int32_t rec = reciprocals[n + 5];
  out[0] = kel_com_smoother::saturate255((s0 * rec + 16384) >> 15);
  out[1] = kel_com_smoother::saturate255((s1 * rec + 16384) >> 15);
}

template <typename L>
kel_com_Status chromaKernel(void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const kel_com_PlaneSmootherPassJob* job = static_cast<const kel_com_PlaneSmootherPassJob*>(arg);
  if (!L::accepts(job->dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  x0 &= ~1;
  x1 &= ~1;
  if (!L::kPacked) {
    y0 &= ~1;
    y1 &= ~1;
  }
  if (x0 >= x1 || y0 >= y1) return KEL_COM_OK;
  const L l(job);
  for (int32_t y = y0; y < y1; y += L::kRowStep) {
    const RowSet rows = rowsOf(l, job, y);
    // Blocks of eight samples (four macro-pixels for packed rows), every read
    // of a block before any of its writes.
    [[maybe_unused]] kel_com_filter::ChromaBlockRows block;
    [[maybe_unused]] int32_t reachRight = 0;
    if constexpr (std::is_same<L, SemiPlanar>::value) {
      block.luma = rows.centre.y;
      block.chroma = rows.centre.c0;
      block.up = rows.up.c0;
      block.down = rows.down.c0;
      for (int32_t k = 0; k < 7; ++k) {
        block.candLuma[k] = rows.cand[k].y;
        block.candChroma[k] = rows.cand[k].c0;
        block.dx[k] = rows.dx[k];
        reachRight = rows.dx[k] > reachRight ? rows.dx[k] : reachRight;
      }
    }
    // Whole blocks several at a time where the target's vectors hold them,
    // as far as every candidate row's bytes stay inside the row.
    int32_t skip = 0;
    if constexpr (std::is_same<L, SemiPlanar>::value) {
      int32_t count = ((x1 - x0) / 2) & ~7;
      const int32_t fit = (job->dst->width - reachRight - x0) / 2;
      if (count > fit) count = fit & ~7;
      if (count > 0)
        skip = kel_com_filter::chromaBlocks(block, x0, count, job->threshold, job->reciprocals,
                                            l.chroma.write(y >> 1));
    }
    const int32_t xs = x0 + 2 * skip;
    forGroups((x1 - xs) / 2, L::kPacked ? 4 : 8, L::kPacked, [&](int32_t first, int32_t size) {
      uint8_t v[8][2];
      const int32_t x = xs + 2 * first;
      // The vector body reads one luma byte past the block's last candidate:
      // it serves the blocks where that byte is still inside the row.
      if (!(std::is_same<L, SemiPlanar>::value && size == 8 && x + reachRight + 16 <= job->dst->width &&
            kel_com_filter::chromaBlock8(block, x, job->threshold, job->reciprocals, v)))
        for (int32_t k = 0; k < size; ++k)
          filterSample<L>(rows, job->threshold, job->reciprocals, xs + 2 * (first + k), v[k]);
      for (int32_t k = 0; k < size; ++k) l.set(xs + 2 * (first + k), y, v[k][0], v[k][1]);
    });
  }
  return KEL_COM_OK;
}

// The outer ring of one chroma component: rows 0 and lastRow left to right
// (corners included), then columns 0 and lastCol top to bottom, each average
// in place with the earlier ones already written.
template <typename L>
void chromaRing(const L& l, int32_t comp, int32_t lastCol, int32_t lastRow) {
  auto at = [&](int32_t i, int32_t j) -> int32_t { return *l.ring(comp, i, j); };
  for (int32_t j : {0, lastRow}) {
    const int32_t in = j == 0 ? 1 : lastRow - 1;
    for (int32_t i = 0; i <= lastCol; ++i) {
      const int32_t c = at(i, j);
      int32_t v;
      if (i == 0)
        v = (2 * c + at(1, j) + at(0, in) + 2) >> 2;
      else if (i == lastCol)
        v = (2 * c + at(lastCol - 1, j) + at(lastCol, in) + 2) >> 2;
      else
        v = (c + at(i - 1, j) + at(i + 1, j) + at(i, in) + 2) >> 2;
      *l.ring(comp, i, j) = (uint8_t)v;
    }
  }
  for (int32_t i : {0, lastCol}) {
    const int32_t in = i == 0 ? 1 : lastCol - 1;
    for (int32_t j = 1; j < lastRow; ++j)
      *l.ring(comp, i, j) = (uint8_t)((at(i, j) + at(i, j - 1) + at(in, j) + at(i, j + 1) + 2) >> 2);
  }
}

// Corner table: the top or bottom table with dx forced to one sign.
void cornerTable(kel_com_PlaneSmootherOffset* out, const kel_com_PlaneSmootherOffset* from, bool rightward) {
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t ax = from[k].dx < 0 ? -from[k].dx : from[k].dx;
    out[k].dx = rightward ? ax : -ax;
    out[k].dy = from[k].dy;
  }
}

template <typename L>
kel_com_Status chromaBorder(void* arg, bool (*accepts)(kel_com_PixelFormat)) {
  kel_com_PlaneSmootherPassJob* job = static_cast<kel_com_PlaneSmootherPassJob*>(arg);
  if (!accepts(job->dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = job->dst->width, h = job->dst->height;
  const int32_t m = kMargin;
  job->active = job->borderTop;
  chromaKernel<L>(job, m, 2, w - m, m);
  job->active = job->borderBottom;
  chromaKernel<L>(job, m, h - m, w - m, h - 2);
  job->active = job->borderLeft;
  chromaKernel<L>(job, 2, m, m, h - m);
  job->active = job->borderRight;
  chromaKernel<L>(job, w - m, m, w - 2, h - m);
  job->active = job->corner;
  cornerTable(job->corner, job->borderTop, true);
  chromaKernel<L>(job, 2, 2, m, m);
  cornerTable(job->corner, job->borderTop, false);
  chromaKernel<L>(job, w - m, 2, w - 2, m);
  cornerTable(job->corner, job->borderBottom, true);
  chromaKernel<L>(job, 2, h - m, m, h - 2);
  cornerTable(job->corner, job->borderBottom, false);
  chromaKernel<L>(job, w - m, h - m, w - 2, h - 2);

  const L l(job);
  const int32_t lastCol = (w + 1) / 2 - 1;
  const int32_t lastRow = L::kPacked ? h - 1 : (h - 2) / 2;
  chromaRing(l, 0, lastCol, lastRow);
  chromaRing(l, 1, lastCol, lastRow);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_PlaneSmoother_chromaPassSemiPlanar(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return chromaKernel<SemiPlanar>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_chromaPassPlanar(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return chromaKernel<Planar>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_chromaPassYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return chromaKernel<Packed>(job, x0, y0, x1, y1);
}

kel_com_Status kel_com_PlaneSmoother_chromaBorderSemiPlanar(void* job) {
  return chromaBorder<SemiPlanar>(job, SemiPlanar::accepts);
}
kel_com_Status kel_com_PlaneSmoother_chromaBorderPlanar(void* job) { return chromaBorder<Planar>(job, Planar::accepts); }
// The ring knows all eight packed orders, the strip kernel only four.
kel_com_Status kel_com_PlaneSmoother_chromaBorderYuv422(void* job) {
  return chromaBorder<Packed>(job, kel_com_smoother::isPacked422);
}

}  // extern "C"

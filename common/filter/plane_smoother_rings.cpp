// Level-stage border jobs of the plane smoother: an outer ring of the luma
// filtered pixel by pixel with one-sided stencils (only neighbours that
// exist), then the ordinary level kernel on the four strips between the ring
// and the interior.
#include "common/filter/plane_smoother.h"
#include "common/filter/plane_smoother_rows.h"

using kel_com_smoother::LumaBytes;
using kel_com_smoother::Rows;

namespace {

// One neighbour offset from the pixel being filtered, in luma samples (dx) and rows (dy).
struct Tap {
  int8_t dx;
  int8_t dy;
};

// One region's stencil: neighbours, and for the wide stencil the six
// reference taps taken besides twice the centre.
struct Stencil {
  // How many of the entries of n are read: 8 for the middle-first and middle-last regions, 5 for
  // the others; ref is read only when the ring is wide.
  int32_t count;
  Tap n[8];
  Tap ref[6];
};

// Regions in the order top-first, top-middle, top-last, middle-first,
// middle-last, bottom-first, bottom-middle, bottom-last.
enum { kTopFirst, kTopMiddle, kTopLast, kMidFirst, kMidLast, kBottomFirst, kBottomMiddle, kBottomLast };

// Indexed by the region enum: each region's taps point only toward the side where pixels exist,
// for example all top-first offsets have dx and dy of 0 or more.
const Stencil kNarrow[8] = {
    {5, {{1, 0}, {3, 0}, {0, 2}, {1, 2}, {2, 2}}, {}},
    {5, {{-3, 0}, {3, 0}, {-3, 2}, {0, 2}, {3, 2}}, {}},
    {5, {{-1, 0}, {-3, 0}, {-2, 2}, {0, 2}, {-1, 2}}, {}},
    {8, {{0, -3}, {1, -3}, {3, -3}, {1, 0}, {2, 0}, {0, 2}, {2, 2}, {4, 2}}, {}},
    {8, {{-1, -3}, {0, -3}, {-3, -3}, {-1, 0}, {-2, 0}, {-2, 2}, {0, 2}, {-4, 2}}, {}},
    {5, {{1, 0}, {2, 0}, {1, -3}, {2, -3}, {3, -3}}, {}},
    {5, {{-3, 0}, {3, 0}, {-3, -3}, {0, -3}, {3, -3}}, {}},
    {5, {{-2, 0}, {-1, 0}, {0, -3}, {-3, -3}, {-1, -3}}, {}},
};

// The ref taps of each region stand in for the wide kernel's six reference samples, so that its
// reference is (2 c + the six taps + 4) >> 3 with one-sided offsets.
const Stencil kWide[8] = {
    {5, {{1, 0}, {3, 0}, {1, 4}, {2, 4}, {4, 4}}, {{2, 0}, {0, 2}, {1, 0}, {3, 0}, {0, 1}, {1, 1}}},
    {5, {{-2, 0}, {3, 0}, {-3, 4}, {1, 4}, {4, 4}}, {{2, 0}, {-2, 0}, {1, 0}, {-1, 0}, {-1, 1}, {1, 1}}},
    {5, {{-2, 0}, {-1, 0}, {-3, 4}, {-1, 4}, {-4, 4}}, {{-1, 0}, {-2, 0}, {-2, 1}, {0, 2}, {-1, 1}, {0, 1}}},
    {8,
     {{1, -5}, {0, -5}, {3, -5}, {1, 0}, {3, 0}, {0, 4}, {2, 4}, {4, 4}},
     {{2, 0}, {1, 0}, {0, -1}, {1, -1}, {0, 1}, {1, 1}}},
    {8,
     {{-1, -5}, {0, -5}, {-3, -5}, {-1, 0}, {-3, 0}, {-2, 4}, {0, 4}, {-4, 4}},
     {{-2, 0}, {-1, 0}, {0, -1}, {-1, -1}, {0, 1}, {-1, 1}}},
    {5, {{1, 0}, {3, 0}, {1, -5}, {2, -5}, {4, -5}}, {{2, 0}, {0, -2}, {1, 0}, {3, 0}, {0, -1}, {1, -1}}},
    {5, {{-2, 0}, {3, 0}, {-3, -5}, {1, -5}, {4, -5}}, {{2, 0}, {-2, 0}, {1, 0}, {-1, 0}, {-1, -1}, {1, -1}}},
    {5, {{-2, 0}, {-1, 0}, {-3, -5}, {-1, -5}, {-4, -5}}, {{-1, 0}, {-2, 0}, {-2, -1}, {0, -2}, {-1, -1}, {0, -1}}},
};

// Ring extents: rows [0, top) and [H - bottom, H); pixels [0, first) and
// [W - last, W).
struct Extents {
  // Each is a width in rows or pixels counted from its edge of the image.
  int32_t top, bottom, first, last;
};

struct Ring {
  const kel_com_PlaneSmootherJob* job;
  Rows rows;
  LumaBytes bytes;
  const Stencil* stencils;
  bool wide;

  int32_t at(int32_t x, int32_t y) const { return rows.read(y)[bytes.at(x)]; }

  // The reference is the centre itself for the narrow ring; for the wide ring, a centre of 100
  // with all six ref taps at 100 gives (200 + 4 + 600) >> 3 = 100. levelMean then weighs st.count
  // neighbours against that reference and the result goes to the row that write(y) returns.
  void pixel(int32_t region, int32_t x, int32_t y) const {
    const Stencil& st = stencils[region];
    const int32_t c = at(x, y);
    int32_t ref = c;
    if (wide) {
      int32_t sum = 2 * c + 4;
      for (int32_t k = 0; k < 6; ++k) sum += at(x + st.ref[k].dx, y + st.ref[k].dy);
      ref = sum >> 3;
    }
    int32_t n[8];
    for (int32_t k = 0; k < st.count; ++k) n[k] = at(x + st.n[k].dx, y + st.n[k].dy);
    rows.write(y)[bytes.at(x)] = kel_com_smoother::levelMean(job, c, ref, n, st.count);
  }

  // The base region and the two after it must be consecutive in the enum: the first, middle and
  // last pixels of the row take base, base + 1 and base + 2.
  void fullRow(int32_t base, int32_t y, const Extents& e, int32_t w) const {
    for (int32_t x = 0; x < e.first; ++x) pixel(base, x, y);
    for (int32_t x = e.first; x < w - e.last; ++x) pixel(base + 1, x, y);
    for (int32_t x = w - e.last; x < w; ++x) pixel(base + 2, x, y);
  }
};

// Returns KEL_COM_ERROR_BAD_ARGUMENT before touching anything when a packed job's format is not
// packed 4:2:2. The ring is filtered top rows, then the side columns of the middle rows, then the
// bottom rows, each row from left to right, and only then the four strips.
kel_com_Status levelBorder(void* arg, bool packed, bool wide, const Extents& e, kel_com_PlaneSmootherKernel kernel) {
  const kel_com_PlaneSmootherJob* job = static_cast<const kel_com_PlaneSmootherJob*>(arg);
  LumaBytes bytes{0, 1, false};
  if (packed) {
    if (!kel_com_smoother::isPacked422(job->dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
    bytes = kel_com_smoother::packedLuma(job->dst->format);
  }
  const int32_t w = job->dst->width, h = job->dst->height;
  const Ring ring{job, kel_com_smoother::lumaRows(job), bytes, wide ? kWide : kNarrow, wide};
  for (int32_t y = 0; y < e.top; ++y) ring.fullRow(kTopFirst, y, e, w);
  for (int32_t y = e.top; y < h - e.bottom; ++y) {
    for (int32_t x = 0; x < e.first; ++x) ring.pixel(kMidFirst, x, y);
    for (int32_t x = w - e.last; x < w; ++x) ring.pixel(kMidLast, x, y);
  }
  for (int32_t y = h - e.bottom; y < h; ++y) ring.fullRow(kBottomFirst, y, e, w);

  // The strips are the frame from 5 to w - 5 and 5 to h - 5 minus the interior rectangle: above
  // it, below it, then left and right of it.
  const kel_com_Rect& in = job->interior;
  kernel(arg, 5, 5, w - 5, in.y0);
  kernel(arg, 5, in.y1, w - 5, h - 5);
  kernel(arg, 5, in.y0, in.x0, in.y1);
  kernel(arg, in.x1, in.y0, w - 5, in.y1);
  return KEL_COM_OK;
}

// The 4:2:0 ring is five rows or pixels on every side; the packed rings are narrower at the top
// and bottom than at the sides.
constexpr Extents kYuv420Ring = {5, 5, 5, 5};
constexpr Extents kPackedNarrowRing = {3, 2, 4, 4};
constexpr Extents kPackedWideRing = {5, 4, 6, 6};

}  // namespace

extern "C" {

// Each entry point pairs a ring stencil and extents with the level kernel for the same layout and
// width.
kel_com_Status kel_com_PlaneSmoother_levelNarrowBorderYuv420(void* job) {
  return levelBorder(job, false, false, kYuv420Ring, kel_com_PlaneSmoother_levelNarrowYuv420);
}
kel_com_Status kel_com_PlaneSmoother_levelWideBorderYuv420(void* job) {
  return levelBorder(job, false, true, kYuv420Ring, kel_com_PlaneSmoother_levelWideYuv420);
}
kel_com_Status kel_com_PlaneSmoother_levelNarrowBorderYuv422(void* job) {
  return levelBorder(job, true, false, kPackedNarrowRing, kel_com_PlaneSmoother_levelNarrowYuv422);
}
kel_com_Status kel_com_PlaneSmoother_levelWideBorderYuv422(void* job) {
  return levelBorder(job, true, true, kPackedWideRing, kel_com_PlaneSmoother_levelWideYuv422);
}

}  // extern "C"

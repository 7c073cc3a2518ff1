// Luma noise filters: the selective means by window, the impulse
// suppression and the dark-speck removal, in row and in-place tile forms.
#include "engine/merger/denoise.h"
#include "engine/merger/denoise_filters.h"
#include "engine/merger/denoise_vec.h"
#include "engine/merger/impulse_vec.h"

using namespace kel_vc_merger;

namespace {

// A plane read without clamping, for pixels whose window lies inside it.
struct InsidePlane {
  // Top-left byte of the luma plane; at() adds no clamping, so a caller may use it only when every
  // sample it reads lies inside the image, as withPlane checks.
  const uint8_t* base;
  intptr_t stride;
  // y is promoted to intptr_t by the multiply with stride, so the row offset is formed at pointer
  // width.
  int32_t at(int32_t x, int32_t y) const { return base[y * stride + x]; }
};

// The plane as `fn` needs it at (x, y): unclamped where the window, `reach`
// pixels around, lies inside the image (the same bytes, read sooner).
template <typename Fn>
inline int32_t withPlane(const BytePlane& I, int32_t x, int32_t y, int32_t reach, Fn&& fn) {
  // The test makes columns x - reach .. x + reach and rows y - reach .. y + reach valid indices;
  // for example, with reach 1 and width 10, x runs 1..8. Inside that box BytePlane's clamping
  // changes nothing, so both branches read the same bytes and give the same result.
  if (x >= reach && y >= reach && x + reach < I.w && y + reach < I.h) return fn(InsidePlane{I.base, I.stride});
  return fn(I);
}

// A 3x3 binomial with weights 4, 2 and 1 that sum to 16; + 8 rounds before >> 4 divides. A flat
// area of 100 gives (1600 + 8) >> 4 = 100.
template <typename Plane>
inline int32_t binomial(const Plane& I, int32_t x, int32_t y) {
  return (4 * I.at(x, y) + 2 * (I.at(x - 1, y) + I.at(x + 1, y) + I.at(x, y - 1) + I.at(x, y + 1)) + I.at(x - 1, y - 1) +
          I.at(x + 1, y - 1) + I.at(x - 1, y + 1) + I.at(x + 1, y + 1) + 8) >>
         4;
}
template <typename Plane>
inline int32_t mean8(const Plane& I, int32_t x, int32_t y) {
  // Starting at 4 rounds the sum of the 8 neighbours before >> 3; the centre itself is not
  // included.
  int32_t s = 4;
  for (const Sample& n : kNeighbours) s += I.at(x + n.dx, y + n.dy);
  return s >> 3;
}

// The selective mean of one pixel; tile forms blend the reference first,
// groups limit the threshold to 8 bits.
template <typename Plane>
int32_t selectiveMean(const Plane& I, int32_t x, int32_t y, int32_t m, WindowKind k, bool tile, bool group,
                      int32_t strength, int32_t cw) {
  const int32_t c = I.at(x, y);
  int32_t R = binomial(I, x, y);
  if (tile) {
    // In the tile forms the reference R mixes the centre c and the binomial mean by a / 128. For
    // kBin with m = 96, a = 64, so c = 100 and a binomial of 120 give (6400 + 7680 + 64) >> 7 =
    // 110.
    const int32_t a = tileBlend(k, m);
    R = clampi(((128 - a) * c + a * R + 64) >> 7, 0, 255);
  }
  // The threshold grows with the map value; strength 16 and m 40 give T = 80.
  int32_t T = (strength * m) >> 3;
  // R and v are bytes, so |d| is at most 255, and a cap of 255 only turns away differences of
  // exactly 255, which a larger T would accept.
  if (group && T > 255) T = 255;
  // The centre always counts with weight cw, so N starts at cw and rises by each accepted sample's
  // weight.
  int32_t S = cw * c, N = cw;
  const Window& win = kWindows[k];
  for (int32_t i = 0; i < win.n; ++i) {
    const int32_t v = I.at(x + win.s[i].dx, y + win.s[i].dy);
    const int32_t d = R - v;
    // Taken without a branch: the decisions follow the noise.
    const int32_t take = -static_cast<int32_t>((d < 0 ? -d : d) < T);
    // take is 0 or -1 (all bits set), so the and either drops the weighted sample or keeps it
    // whole.
    S += (win.s[i].w * v) & take, N += win.s[i].w & take;
  }
  // (S + N / 2) * recip(N) >> 15 divides by N with rounding; the product is formed in 64 bits, and
  // the result is capped at one byte.
  const int32_t out = static_cast<int32_t>((static_cast<int64_t>(S + (N >> 1)) * recip(N)) >> 15);
  return out > 255 ? 255 : out;
}

// Indexed by WindowKind: the furthest offset of each window (1 for the binomial, 3 for the first
// twelve ring samples, 4 for all sixteen, 20 for Ring24). withPlane and groupsInside use it.
constexpr int32_t kReach[] = {1, 3, 4, 20};  // by window

// Rows and columns done by the group arithmetic, per window.
struct GroupRegion {
  int32_t y0, y1, x0, x1;  // y1, x1 exclusive
  bool has(int32_t x, int32_t y) const { return y >= y0 && y < y1 && x >= x0 && x < x1; }
};
GroupRegion groupRegion(WindowKind k, int32_t W, int32_t H) {
  switch (k) {
    case kBin:
      // The width x1 - x0 is a multiple of 8. With W = 100 this gives columns 4..91, and the last
      // group reads at most column 92.
      return {4, H - 4, 4, ((W - 8) & ~7) | 4};
    case kR12:
    case kR16:
      // With W = 100 the ring windows get columns 8..87; Ring24 below gets 32..63. A narrow image
      // can give x1 <= x0, which the callers test.
      return {8, H - 8, 8, (W - 8) & ~7};
    default:
      return {32, H - 32, 32, (W - 32) & ~7};
  }
}

template <WindowKind K>
kel_com_Status lumaRowWith(const kel_vc_DenoiseLumaRowJob* j, int32_t y, bool vector) {
  // Reads the source plane and writes a separate destination, so neighbours are always unfiltered
  // values.
  const BytePlane I = lumaOf(j->src);
  const uint8_t* m = rowOf(j->map, 0, y);
  uint8_t* out = rowOf(j->dst, 0, y);
  const GroupRegion g = groupRegion(K, I.w, I.h);
  // The group columns of a group row go to the vector body where it has one:
  // the region keeps every sample inside the image, and its width is a
  // multiple of 8.
  int32_t vx0 = 0, vx1 = 0;
  // The sum of the window's weights (the binomial's add up to 16). With centreWeight + total at
  // most 128, a weighted sum stays at most 128 x 255 = 32640, below 2^15.
  const int32_t total = K == kBin ? 16 : kWindows[K].n;
  if (vector && y >= g.y0 && y < g.y1 && g.x1 > g.x0 && j->strength >= 0 && j->strength <= 255 &&
      j->centreWeight >= 0 && j->centreWeight + total <= 128) {
    // The reciprocal slice is keyed by centreWeight, the value every count N starts from.
    const int32_t done = lumaRowGroups(K, &I.base[static_cast<intptr_t>(y) * I.stride], I.stride, m, out, g.x0,
                                       g.x1 - g.x0, j->strength, j->centreWeight, recipSlice(j->centreWeight));
    // A done of 0 or less leaves vx0 == vx1 == 0, and the scalar loop then does the whole row.
    if (done > 0) vx0 = g.x0, vx1 = g.x0 + done;
  }
  for (int32_t x = 0; x < I.w; ++x) {
    // Jumps past the columns the vector groups wrote; the break covers groups that reach the row's
    // end.
    if (x == vx0 && vx1 > vx0) x = vx1;
    if (x >= I.w) break;
    out[x] = static_cast<uint8_t>(withPlane(I, x, y, kReach[K], [&](const auto& P) {
      // Pixels inside the group region keep the 8-bit threshold cap even when the scalar loop
      // computes them.
      return selectiveMean(P, x, y, m[x], K, false, g.has(x, y), j->strength, j->centreWeight);
    }));
  }
  return KEL_COM_OK;
}

template <WindowKind K>
kel_com_Status lumaRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  // The task index is the row number.
  return lumaRowWith<K>(static_cast<const kel_vc_DenoiseLumaRowJob*>(arg), y, true);
}

// Runs fn(x, y, group) over a tile in place: one pixel at a time in a border
// tile; in an inner tile groups of 8 that read every sample before writing.
// groups(row, x, n) may take whole groups of a row first (returning how many
// pixels it did, or -1 for none); fn does the rest.
template <typename Fn, typename Groups>
void overTile(const kel_vc_DenoiseTileGrid* g, int32_t column, int32_t row, int32_t border, BytePlane& I, Fn&& fn,
              Groups&& groups) {
  // The tile covers columns x0..x1 - 1 and rows y0..y1 - 1 of the grid's bounds.
  const int32_t x0 = g->xBounds[column], x1 = g->xBounds[column + 1];
  const int32_t y0 = g->yBounds[row], y1 = g->yBounds[row + 1];
  for (int32_t y = y0; y < y1; ++y) {
    if (border) {
      // Border tiles write each pixel at once, so later pixels in the tile read neighbours that
      // are already filtered.
      for (int32_t x = x0; x < x1; ++x) I.ref(x, y) = static_cast<uint8_t>(fn(x, y, false));
      continue;
    }
    int32_t x = x0;
    if (x1 > x0) {
      const int32_t done = groups(y, x0, x1 - x0);
      // A negative return (as from kNoGroups) means no columns were done.
      x += done > 0 ? done : 0;
    }
    // The last group may hold fewer than 8 pixels; all of a group's results are buffered before
    // any is written back.
    for (; x < x1; x += 8) {
      uint8_t out[8];
      const int32_t n = x1 - x < 8 ? x1 - x : 8;
      for (int32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(fn(x + k, y, true));
      for (int32_t k = 0; k < n; ++k) I.ref(x + k, y) = out[k];
    }
  }
}

// Always reports no vector work, which makes overTile do every pixel in scalar form.
constexpr auto kNoGroups = [](int32_t, int32_t, int32_t) { return -1; };

// Whether an inner tile's vector groups, reaching `reach` pixels around it,
// stay inside the image and the map.
bool groupsInside(const kel_vc_DenoiseTileGrid* g, int32_t column, int32_t row, int32_t reach) {
  const int32_t x0 = g->xBounds[column], x1 = g->xBounds[column + 1];
  const int32_t y0 = g->yBounds[row], y1 = g->yBounds[row + 1];
  const kel_com_Image* img = g->image;
  // The groups also keep the 16 pixels before a row's first group.
  return x0 >= (reach > 16 ? reach : 16) && y0 >= reach && x1 + reach <= img->width && y1 + reach <= img->height &&
         g->map->width >= x1 && g->map->height >= y1;
}


template <WindowKind K>
kel_com_Status lumaTileWith(const kel_vc_DenoiseLumaTileJob* j, bool vector) {
  // Filters the grid's image in place; the tile to do comes from the job's column and row.
  BytePlane I = lumaOf(j->grid->image);
  const kel_com_Image* map = j->grid->map;
  auto fn = [&](int32_t x, int32_t y, bool group) {
    return withPlane(I, x, y, kReach[K], [&](const auto& P) {
      return selectiveMean(P, x, y, rowOf(map, 0, y)[x], K, true, group, j->strength, j->centreWeight);
    });
  };
  // The vector groups keep their sums in 16 bits.
  const int32_t total = K == kBin ? 16 : kWindows[K].n;
  // Any failed condition sends the whole tile to the scalar path, pixel by pixel or in buffered
  // groups of 8.
  if (!vector || j->border || j->strength < 0 || j->strength > 255 || j->centreWeight < 0 ||
      j->centreWeight + total > 128 || !groupsInside(j->grid, j->column, j->row, kReach[K])) {
    overTile(j->grid, j->column, j->row, j->border, I, fn, kNoGroups);
    return KEL_COM_OK;
  }
  // Built once per tile and shared by all its rows.
  const RecipSlice recips = recipSlice(j->centreWeight);
  overTile(j->grid, j->column, j->row, j->border, I, fn, [&](int32_t y, int32_t x, int32_t n) {
    return lumaTileGroups(K, &I.ref(0, y), I.stride, rowOf(map, 0, y), x, n, j->strength, j->centreWeight, recips);
  });
  return KEL_COM_OK;
}

template <WindowKind K>
kel_com_Status lumaTile(void* arg, int32_t, kel_com_TaskThreadCtx*) {
  // The task index is unused; the job itself names the tile.
  return lumaTileWith<K>(static_cast<const kel_vc_DenoiseLumaTileJob*>(arg), true);
}

template <typename Plane>
inline void crossRange(const Plane& I, int32_t x, int32_t y, int32_t r, int32_t* lo, int32_t* hi) {
  // The four samples r away on the vertical and horizontal axes through (x, y).
  const int32_t v[4] = {I.at(x, y - r), I.at(x, y + r), I.at(x - r, y), I.at(x + r, y)};
  *lo = *hi = v[0];
  for (int32_t k = 1; k < 4; ++k) *lo = v[k] < *lo ? v[k] : *lo, *hi = v[k] > *hi ? v[k] : *hi;
}

template <typename Plane>
int32_t impulse(const Plane& I, int32_t x, int32_t y, int32_t m, int32_t strength, bool group) {
  const int32_t c = I.at(x, y);
  int32_t minA, maxA, minB, maxB;
  crossRange(I, x, y, 3, &minA, &maxA);
  crossRange(I, x, y, 2, &minB, &maxB);
  // The overlap of the two crosses' ranges, divided by 4; it is negative when the ranges do not
  // meet, and group pixels clamp it to 0.
  int32_t t = ((maxA < maxB ? maxA : maxB) - (minA > minB ? minA : minB)) >> 2;
  if (group && t < 0) t = 0;
  const int32_t hi = maxA > maxB ? maxA : maxB, lo = minA < minB ? minA : minB;
  // e1 is how far the centre lies above every cross sample, beyond the margin t; e2 is how far it
  // lies below all of them.
  const int32_t e1 = c - hi - t > 0 ? c - hi - t : 0, e2 = lo - c - t > 0 ? lo - c - t : 0;
  const int32_t sm = strength * m < 255 ? strength * m : 255;
  const int64_t k = static_cast<int64_t>(sm) * (e1 > e2 ? e1 : e2);
  const int32_t K = k < 128 ? static_cast<int32_t>(k) : 128;
  // K / 128 pulls c toward its 8-neighbour mean. For example, c = 200 with all cross samples and
  // neighbours 100, strength 1 and m 2 gives sm 2, k 200 and K 128, and the result is 100.
  return clampi(c + ((K * (mean8(I, x, y) - c) + 64) >> 7), 0, 255);
}

kel_com_Status impulseRowWith(const kel_vc_DenoiseImpulseRowJob* j, int32_t item, bool vector) {
  const BytePlane I = lumaOf(j->src);
  const int32_t h = j->dst->height, n = h;
  // Because n equals h, first and last are both equal to item, so each task does one row; for h =
  // 480 and item 7, first = last = 7.
  const int32_t first = static_cast<int32_t>(static_cast<int64_t>(item) * h / n);
  const int32_t last = static_cast<int32_t>(static_cast<int64_t>(item + 1) * h / n) - 1;
  // Groups of 8 from column 4 while the group starts below C; the last one
  // ends at E - 1 <= W - 6, so its crosses stay inside the row.
  const int32_t C = (I.w & ~7) < I.w - 12 ? (I.w & ~7) : I.w - 12;
  // E is 4 plus whole groups of 8 up to or past C; W = 100 gives C = 88 and E = 92.
  const int32_t E = C <= 4 ? 4 : 4 + 8 * ((C - 4 + 7) / 8);
  for (int32_t y = first; y <= last; ++y) {
    const uint8_t* m = rowOf(j->map, 0, y);
    uint8_t* out = rowOf(j->dst, 0, y);
    // Rows are clamped once for the 3 rows on each side that the crosses reach.
    const RowsAround rows(I.base, I.stride, I.w, I.h, y);
    auto pixels = [&](int32_t from, int32_t to) {
      for (int32_t x = from; x < to; ++x)
        out[x] = static_cast<uint8_t>(impulse(rows, x, y, m[x], j->strength, x >= 4 && x < E));
    };
    // Without vector work the scalar pass starts at column 4; a negative return from impulseGroups
    // means the same.
    int32_t done = 4;
    if (vector && E > 4) {
      const int32_t to = impulseGroups(rows.rows, m, out, 4, C, j->strength);
      done = to < 0 ? 4 : to;
    }
    // Columns 0..3 are always scalar; the min keeps an image narrower than 4 in range.
    pixels(0, I.w < 4 ? I.w : 4);
    pixels(done, I.w);
  }
  return KEL_COM_OK;
}

kel_com_Status speckTileWith(const kel_vc_DenoiseSpeckJob* j, bool vector) {
  // Removes dark specks in place: a pixel below both crosses' minima (plus one) is pulled toward
  // its 8-neighbour mean.
  BytePlane I = lumaOf(j->grid->image);
  const kel_com_Image* map = j->grid->map;
  auto fn = [&](int32_t x, int32_t y, bool group) {
    const int32_t c = I.at(x, y), m = rowOf(map, 0, y)[x];
    int32_t loA, hiA, loB, hiB;
    crossRange(I, x, y, 3, &loA, &hiA);
    crossRange(I, x, y, 2, &loB, &hiB);
    int32_t k;
    if (group) {
      // 8-bit lanes: the strength's low byte, samples plus 1 saturating, no
      // rounding of the blend.
      loA = loA + 1 < 255 ? loA + 1 : 255, loB = loB + 1 < 255 ? loB + 1 : 255;
      const int32_t sm = (j->strength & 255) * m;
      k = (sm < 65535 ? sm : 65535) >> 3;
      k = k < 255 ? k : 255;
    } else {
      loA += 1, loB += 1;
      const int64_t sm = static_cast<int64_t>(j->strength) * m;
      // Clamping the product to 0..65535 means a negative strength gives k = 0 and leaves the
      // pixel unchanged, while k never exceeds 8191.
      k = static_cast<int32_t>((sm < 0 ? 0 : (sm < 65535 ? sm : 65535)) >> 3);
    }
    // For example, c = 50 with cross samples 80 gives gA = 81 - 50 = 31; strength 8 and m 10 give
    // k = 10, so kg = 310 and K caps at 128, replacing the pixel with its mean.
    const int32_t gA = loA - c > 0 ? loA - c : 0, gB = loB - c > 0 ? loB - c : 0;
    const int32_t g = gA > gB ? gA : gB;
    const int64_t kg = static_cast<int64_t>(k) * g;
    const int32_t K = kg < 128 ? static_cast<int32_t>(kg) : 128;
    const int32_t M = mean8(I, x, y);
    if (group) return clampi((M * K + c * (128 - K)) >> 7, 0, 255);
    return clampi(c + ((K * (M - c) + 64) >> 7), 0, 255);
  };
  // Reach 3 is the distance of the outer cross.
  if (!vector || j->border || !groupsInside(j->grid, j->column, j->row, 3)) {
    overTile(j->grid, j->column, j->row, j->border, I, fn, kNoGroups);
    return KEL_COM_OK;
  }
  overTile(j->grid, j->column, j->row, j->border, I, fn, [&](int32_t y, int32_t x, int32_t n) {
    return speckTileGroups(&I.ref(0, y), I.stride, rowOf(map, 0, y), x, n, j->strength);
  });
  return KEL_COM_OK;
}


}  // namespace

extern "C" {

// floor(32768 / n) as low bytes, then high bytes, so that 32 consecutive
// entries can be looked up with byte tables.
const uint8_t kel_vc_Denoise_reciprocal[512] = {
    0, 0, 0, 170, 0, 153, 85, 73, 0, 56, 204, 162, 170, 216, 36, 136,
    0, 135, 28, 188, 102, 24, 209, 144, 85, 30, 236, 189, 146, 105, 68, 33,
    0, 224, 195, 168, 142, 117, 94, 72, 51, 31, 12, 250, 232, 216, 200, 185,
    170, 156, 143, 130, 118, 106, 94, 83, 73, 62, 52, 43, 34, 25, 16, 8,
    0, 248, 240, 233, 225, 218, 212, 205, 199, 192, 186, 180, 175, 169, 164, 158,
    153, 148, 143, 138, 134, 129, 125, 120, 116, 112, 108, 104, 100, 96, 92, 88,
    85, 81, 78, 74, 71, 68, 65, 62, 59, 56, 53, 50, 47, 44, 41, 39,
    36, 33, 31, 28, 26, 24, 21, 19, 17, 14, 12, 10, 8, 6, 4, 2,
    0, 254, 252, 250, 248, 246, 244, 242, 240, 239, 237, 235, 234, 232, 230, 229,
    227, 225, 224, 222, 221, 219, 218, 217, 215, 214, 212, 211, 210, 208, 207, 206,
    204, 203, 202, 201, 199, 198, 197, 196, 195, 193, 192, 191, 190, 189, 188, 187,
    186, 185, 184, 183, 182, 181, 180, 179, 178, 177, 176, 175, 174, 173, 172, 171,
    170, 169, 168, 168, 167, 166, 165, 164, 163, 163, 162, 161, 160, 159, 159, 158,
    157, 156, 156, 155, 154, 153, 153, 152, 151, 151, 150, 149, 148, 148, 147, 146,
    146, 145, 144, 144, 143, 143, 142, 141, 141, 140, 140, 139, 138, 138, 137, 137,
    136, 135, 135, 134, 134, 133, 133, 132, 132, 131, 131, 130, 130, 129, 129, 128,
    0, 128, 64, 42, 32, 25, 21, 18, 16, 14, 12, 11, 10, 9, 9, 8,
    8, 7, 7, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4,
    4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Each exported entry fixes the window as a template argument, so the window table, reach and
// region are constants within it.
kel_com_Status kel_vc_MergeDenoise_lumaRowBinomial(void* job, int32_t y, kel_com_TaskThreadCtx* t) {
  return lumaRow<kBin>(job, y, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaRowRing12(void* job, int32_t y, kel_com_TaskThreadCtx* t) {
  return lumaRow<kR12>(job, y, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaRowRing16(void* job, int32_t y, kel_com_TaskThreadCtx* t) {
  return lumaRow<kR16>(job, y, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaRowRing24(void* job, int32_t y, kel_com_TaskThreadCtx* t) {
  return lumaRow<kR24>(job, y, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaTileBinomial(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return lumaTile<kBin>(job, i, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaTileRing12(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return lumaTile<kR12>(job, i, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaTileRing16(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return lumaTile<kR16>(job, i, t);
}
kel_com_Status kel_vc_MergeDenoise_lumaTileRing24(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return lumaTile<kR24>(job, i, t);
}

kel_com_Status kel_vc_MergeDenoise_impulseRow(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  return impulseRowWith(static_cast<const kel_vc_DenoiseImpulseRowJob*>(arg), item, true);
}

kel_com_Status kel_vc_MergeDenoise_speckTile(void* arg, int32_t, kel_com_TaskThreadCtx*) {
  return speckTileWith(static_cast<const kel_vc_DenoiseSpeckJob*>(arg), true);
}

}  // extern "C"

namespace kel_vc_merger {

kel_com_Status speckTileScalar(const kel_vc_DenoiseSpeckJob* job) { return speckTileWith(job, false); }

// Any window value other than 0, 1 or 2 runs Ring24.
kel_com_Status lumaRowScalar(const kel_vc_DenoiseLumaRowJob* job, int32_t y, int32_t window) {
  switch (window) {
    case kBin: return lumaRowWith<kBin>(job, y, false);
    case kR12: return lumaRowWith<kR12>(job, y, false);
    case kR16: return lumaRowWith<kR16>(job, y, false);
    default: return lumaRowWith<kR24>(job, y, false);
  }
}

// As in lumaRowScalar, values outside 0..2 fall through to Ring24.
kel_com_Status lumaTileScalar(const kel_vc_DenoiseLumaTileJob* job, int32_t window) {
  switch (window) {
    case kBin: return lumaTileWith<kBin>(job, false);
    case kR12: return lumaTileWith<kR12>(job, false);
    case kR16: return lumaTileWith<kR16>(job, false);
    default: return lumaTileWith<kR24>(job, false);
  }
}

kel_com_Status impulseRowScalar(const kel_vc_DenoiseImpulseRowJob* job, int32_t item) {
  return impulseRowWith(job, item, false);
}

}  // namespace kel_vc_merger

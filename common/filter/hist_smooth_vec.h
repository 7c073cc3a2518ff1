// The row kernels of the threaded integral-histogram smoothers, each as the
// scalar body (_C) that defines its values and a vector body chosen at run
// time: building one integral row of a ring, and one output row of a stripe
// from the box counts of its window. Integral sums wrap in 32 bits, so the
// vector build may add in another order; the float sums of an output pixel
// keep the scalar body's order, one pixel per lane.
#ifndef KEL_COMMON_FILTER_HIST_SMOOTH_VEC_H
#define KEL_COMMON_FILTER_HIST_SMOOTH_VEC_H

#include <stddef.h>
#include <stdint.h>

namespace kel_com_filter {

constexpr int32_t kHistBins = 17;
// A bin record as the vector body reads it: 17 bins and room up to 24.
constexpr int32_t kHistRecord = 24;
// Values after each ring that a record read from the ring's last slot may
// touch.
constexpr int32_t kHistPad = kHistRecord - kHistBins;

// One integral row: slot 0 zero, then per slot s the row above plus the bin
// weights of the row's pixels up to s (pixels in slots [first, last) only).
// A pixel adds weight (16 - key % 16) times its scale to bin key / 16 and
// (key % 16) times the scale to the next bin; the scale is
// (a >> aShift) * b, a factor read as 1 where its row is null. Rows are
// indexed from slot `first`. The row above, like every integral row, starts
// with a zero slot.
struct HistBuildRow {
  uint32_t* cur;
  const uint32_t* prev;  // null for the first row of the image
  int32_t slots;
  int32_t first, last;
  const uint8_t* key;
  const uint8_t* a;
  int32_t aShift;
  const uint8_t* b;
};
void histBuildRow(const HistBuildRow& row);
void histBuildRow_C(const HistBuildRow& row);

enum HistForm : int32_t { kHistSelf, kHistGuided, kHistWeighted };

// One output row of n pixels of a stripe. Box counts of bin m over the window
// of pixel j: bottom[q][(right + j) * 17 + m] - bottom[q][(left + j) * 17 + m]
// plus the same of top[q] negated, where top[q] is null above the image; ring
// 0 holds counts, ring 1 value sums (the self form has only ring 0).
struct HistOutRow {
  HistForm form;
  uint8_t* out;
  const uint8_t* src;
  const uint8_t* guide;  // not read by the self form
  const uint32_t* bottom[2];
  const uint32_t* top[2];
  int32_t right, left;
  int32_t n;
  // The scalar body's range table: 513 entries for distances -256..256
  // (self form), or 256 x 17 by guide value and bin.
  const float* table;
  // The same weights as 256 records of 24 floats, zero past bin 16: by
  // source value (self form: K(c_m - v)) or by guide value.
  const float* records;
};
// The vector body: pixels [0, returned); the rest for the scalar body.
int32_t histOutRow(const HistOutRow& row);
void histOutRow_C(const HistOutRow& row, int32_t from);

// The records of `table` for the form.
void histRecords(float* records, const float* table, HistForm form);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_HIST_SMOOTH_VEC_H

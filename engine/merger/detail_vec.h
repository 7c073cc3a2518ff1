// The detail filters' and the band measure's groups of 8 as vector bodies
// chosen at run time, beside the pixel-by-pixel group arithmetic in
// detail.cpp that defines their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_DETAIL_VEC_H
#define KEL_ENGINE_MERGER_DETAIL_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/merger/detail.h"

namespace kel_vc_merger {

// What a band's filter step makes of its rows.
enum DetailOp { kDetailEnhance7, kDetailMapped7, kDetailMapped5, kDetailEnhance5, kDetailEnergy };

// One output row: the ring rows i - R .. i + R of both kernels (the first
// 2R + 1 entries), the centre taps, the source and gain map rows i and the
// destination row i.
struct DetailRow {
  const int16_t* a[7];
  const int16_t* b[7];
  const int16_t* tA;
  const int16_t* tB;
  int32_t radius;
  const uint8_t* src;
  const uint8_t* gain;
  uint8_t* out;
  int32_t strength;
  int32_t coring;  // Q5
};

// The groups of 8 from column 0 up to `end` (a multiple of 8) of one row of
// enhance7, mapped5, enhance5 or the measure; the measure's sum of
// |GA - GB| over them goes to *energy. Returns end, or -1 where the target
// has no vector body or the strength or coring lie where 16-bit lanes would
// not give the same bytes (the caller then takes the groups pixel by pixel).
int32_t detailGroups(DetailOp op, const DetailRow& row, int32_t end, uint32_t* energy);

// A band's filter step with the vector groups or with every group taken
// pixel by pixel: the second gives the bytes the first must give.
kel_com_Status detailBandRows(kel_vc_DetailBandJob* job, DetailOp op, bool vector);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_DETAIL_VEC_H

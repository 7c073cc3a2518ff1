// YUV tone and colour adjustment: a luma curve (linear gain, or levels from a
// histogram with a gamma) and chroma gains, by table lookups in two row bands,
// with each chroma sample rescaled by the ratio of new to old luma.
#ifndef KEL_COMMON_FILTER_TONE_H
#define KEL_COMMON_FILTER_TONE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

typedef struct kel_com_ToneParams {
  int32_t yPercent;      // compared with 100 only
  int32_t uPercent;      // compared with 100 only
  int32_t vPercent;      // compared with 100 only
  int32_t gammaPercent;  // > 0: levels and gamma 100 / gammaPercent; <= 0: linear yGain
  uint32_t yGain;        // Q15
  uint32_t uGain;        // Q15, about 128
  uint32_t vGain;        // Q15, about 128
  uint8_t blackClipPercent;
  uint8_t whiteClipPercent;
} kel_com_ToneParams;

// Row worker: rows [first, end) of dst from src; full selects the tables over a copy.
typedef void (*kel_com_ToneRowsFn)(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yTable,
                                   const uint8_t* uTable, const uint8_t* vTable, const int32_t* recip,
                                   int32_t first, int32_t end, int32_t full);

// One band, copied into the pool job.
typedef struct kel_com_ToneBand {
  int32_t band;
  kel_com_Image* dst;
  const kel_com_Image* src;
  const uint8_t* yTable;
  const uint8_t* uTable;
  const uint8_t* vTable;
  const int32_t* recip;
  kel_com_Rect rect;
  int32_t full;
  kel_com_ToneRowsFn rows;
} kel_com_ToneBand;

// Sources 36-43, 47, 48, 49 (else 0x80000010); dst of the source's size and
// format (else 0x80000001). 0x80000004 when a table cannot be allocated; the
// scratch's status when the histogram cannot be taken; dst untouched then.
kel_com_Status kel_com_ImageOps_adjustTone(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           const kel_com_ToneParams* params);

void kel_com_Tone_rowsYuv422Packed(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yTable,
                                   const uint8_t* uTable, const uint8_t* vTable, const int32_t* recip,
                                   int32_t first, int32_t end, int32_t full);
void kel_com_Tone_rowsYuv420Planar(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yTable,
                                   const uint8_t* uTable, const uint8_t* vTable, const int32_t* recip,
                                   int32_t first, int32_t end, int32_t full);
void kel_com_Tone_rowsYuv420SemiPlanar(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yTable,
                                       const uint8_t* uTable, const uint8_t* vTable, const int32_t* recip,
                                       int32_t first, int32_t end, int32_t full);
kel_com_Status kel_com_Tone_bandJob(void* band);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_TONE_H

// Blend of a base image into a destination through a low-resolution weight
// map (and optionally a detail map), both upsampled bilinearly row by row in
// pool bands.
#ifndef KEL_ENGINE_MERGER_MAP_BLEND_H
#define KEL_ENGINE_MERGER_MAP_BLEND_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// One band's job, copied by the pool. Without a detail map, detailMap and the
// detail rows are NULL.
typedef struct kel_vc_BlendJob {
  kel_com_Image* dst;
  const kel_com_Image* base;
  const kel_com_Image* weightMap;
  const kel_com_Image* detailMap;
  int32_t first;
  int32_t end;
  uint8_t* weightRow0;
  uint8_t* weightRow1;
  uint8_t* detailRow0;
  uint8_t* detailRow1;
} kel_vc_BlendJob;

// dst: NV12, NV21 or UINT8, blended in place; base of the same size and
// format; weightMap a UINT8 map of shares 0..128 (128 keeps dst); detailMap
// NULL or a UINT8 map of the weight map's size centred on 128. A map so
// narrow that one map pixel spans more than 32768 columns, a detail map of
// another size, or mismatched images are refused (0x80000001) untouched.
kel_com_Status kel_vc_MergeOps_blendThroughMaps(kel_com_ThreadPool* pool, kel_com_Image* dst,
                                                const kel_com_Image* base, const kel_com_Image* weightMap,
                                                const kel_com_Image* detailMap);
kel_com_Status kel_vc_MergeOps_blendRows(kel_vc_BlendJob* job);
kel_com_Status kel_vc_MergeOps_blendRowsWithDetail(kel_vc_BlendJob* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_MAP_BLEND_H

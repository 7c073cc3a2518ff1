// The 3x3 maximum filter: its fifteen layouts as instances of the rank-filter
// template with the larger of two samples, and the operation over the shared
// format table.
#include "common/filter/max3x3.h"

#include "common/filter/rank3x3_family.h"

extern "C" {

#define KEL_COM_MAX3X3_DEFINE_(Name) KEL_COM_RANK3X3_DEFINE_(max3x3, false, Name)
KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MAX3X3_DEFINE_)
#undef KEL_COM_MAX3X3_DEFINE_

kel_com_Status kel_com_ImageOps_max3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
#define KEL_COM_MAX3X3_WORKER_(Name) kel_com_ImageOps_max3x3##Name,
  static const kel_com_filter::RankWorkers kWorkers = {KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MAX3X3_WORKER_)};
#undef KEL_COM_MAX3X3_WORKER_
  return kel_com_filter::rankDispatch(kWorkers, ops, dst, src);
}

}  // extern "C"

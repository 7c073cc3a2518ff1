// The 3x3 minimum filter: its fifteen layouts as instances of the rank-filter
// template with the smaller of two samples, and the operation over the shared
// format table.
#include "common/filter/min3x3.h"

#include "common/filter/rank3x3_family.h"

extern "C" {

#define KEL_COM_MIN3X3_DEFINE_(Name) KEL_COM_RANK3X3_DEFINE_(min3x3, true, Name)
KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MIN3X3_DEFINE_)
#undef KEL_COM_MIN3X3_DEFINE_

kel_com_Status kel_com_ImageOps_min3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
#define KEL_COM_MIN3X3_WORKER_(Name) kel_com_ImageOps_min3x3##Name,
  static const kel_com_filter::RankWorkers kWorkers = {KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MIN3X3_WORKER_)};
#undef KEL_COM_MIN3X3_WORKER_
  return kel_com_filter::rankDispatch(kWorkers, ops, dst, src);
}

// The luma band jobs of the packed YUV sources under one name each: the
// layout follows from the source's format (the ring scratch's in place), so
// one entry serves the five luma layouts.
static kel_com_Status lumaBand(void* arg, const kel_com_Image* src, bool inPlace) {
  using Band = kel_com_Status (*)(void*);
  Band out = nullptr, in = nullptr;
  switch (src != nullptr ? src->format : 0) {
    case KEL_COM_PF_YUV422_YUYV: case KEL_COM_PF_YUV422_YVYU:
      out = kel_com_ImageOps_min3x3Uint8FromYuyvBand, in = kel_com_ImageOps_min3x3Uint8FromYuyvBandInPlace;
      break;
    case KEL_COM_PF_YUV422_UYVY: case KEL_COM_PF_YUV422_VYUY:
      out = kel_com_ImageOps_min3x3Uint8FromUyvyBand, in = kel_com_ImageOps_min3x3Uint8FromUyvyBandInPlace;
      break;
    case KEL_COM_PF_YUV444_YUV: case KEL_COM_PF_YUV444_YVU:
      out = kel_com_ImageOps_min3x3Uint8FromYuv444YuvBand, in = kel_com_ImageOps_min3x3Uint8FromYuv444YuvBandInPlace;
      break;
    case KEL_COM_PF_YUV444_UYV: case KEL_COM_PF_YUV444_VYU:
      out = kel_com_ImageOps_min3x3Uint8FromYuv444UyvBand, in = kel_com_ImageOps_min3x3Uint8FromYuv444UyvBandInPlace;
      break;
    case KEL_COM_PF_YUV444_UVY: case KEL_COM_PF_YUV444_VUY:
      out = kel_com_ImageOps_min3x3Uint8FromYuv444UvyBand, in = kel_com_ImageOps_min3x3Uint8FromYuv444UvyBandInPlace;
      break;
    default:
      return KEL_COM_ERROR_UNSUPPORTED;
  }
  return (inPlace ? in : out)(arg);
}

kel_com_Status kel_com_ImageOps_min3x3LumaBand(void* arg) {
  const kel_com_BandJob* job = *static_cast<kel_com_BandJob* const*>(arg);
  return lumaBand(arg, job->src, false);
}

kel_com_Status kel_com_ImageOps_min3x3LumaBandInPlace(void* arg) {
  const kel_com_BandJob* job = *static_cast<kel_com_BandJob* const*>(arg);
  return lumaBand(arg, job->ringRows, true);
}

}  // extern "C"

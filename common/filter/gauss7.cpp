// The 7-tap Gaussian members as instances of the stripe template.
#include "common/filter/gauss7.h"

#include "common/filter/gauss_stripe.h"

namespace {

using kel_com_stripe::GaussKernel;
using G7Uint8 = GaussKernel<3, uint8_t, 1, true>;
using G7Uint16 = GaussKernel<3, int16_t, 1, true>;
using G7Rgb888 = GaussKernel<3, uint8_t, 3, false>;
using G7Uint88 = GaussKernel<3, uint8_t, 2, true>;

}  // namespace

#define KEL_COM_GAUSS7_DEFINE_(Layout, Threads)                                                        \
  kel_com_Status kel_com_Gauss7_prime##Layout(void* arg) {                                             \
    kel_com_Gauss7Job* j = static_cast<kel_com_Gauss7Job*>(arg);                                       \
    kel_com_stripe::prime<G7##Layout>(j->dst, j->src, j->ring, j->centre, j->firstRow, j->endRow);    \
    return KEL_COM_OK;                                                                                 \
  }                                                                                                    \
  kel_com_Status kel_com_Gauss7_run##Layout(void* arg) {                                               \
    kel_com_Gauss7Job* j = static_cast<kel_com_Gauss7Job*>(arg);                                       \
    kel_com_stripe::run<G7##Layout>(j->dst, j->src, j->ring, j->centre, j->firstRow, j->endRow);      \
    return KEL_COM_OK;                                                                                 \
  }                                                                                                    \
  void kel_com_Gauss7_row##Layout(int16_t* ring, const void* src, int32_t width, const int16_t* centre) { \
    G7##Layout::row(ring, static_cast<const G7##Layout::Sample*>(src), width, centre);                  \
  }                                                                                                    \
  kel_com_Status kel_com_ImageOps_gaussian7##Layout(kel_com_ImageOps* ops, kel_com_Image* dst,         \
                                                    kel_com_Image* src, double sigma) {                \
    const int32_t p = kel_com_ThreadPool_getParallelism(ops->pool);                                    \
    return kel_com_stripe::drive<G7##Layout, kel_com_Gauss7Job>(ops, dst, src, sigma, Threads,         \
                                                                kel_com_Gauss7_prime##Layout,          \
                                                                kel_com_Gauss7_run##Layout);           \
  }

extern "C" {

KEL_COM_GAUSS7_DEFINE_(Uint8, p < 16 ? p : 16)
KEL_COM_GAUSS7_DEFINE_(Uint16, p)
KEL_COM_GAUSS7_DEFINE_(Rgb888, p)
KEL_COM_GAUSS7_DEFINE_(Uint88, p)

}  // extern "C"

#undef KEL_COM_GAUSS7_DEFINE_

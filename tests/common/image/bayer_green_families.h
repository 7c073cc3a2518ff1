// The green extraction entries of the Bayer families, for the golden tests
// that walk them all.
#ifndef KEL_TESTS_COMMON_IMAGE_BAYER_GREEN_FAMILIES_H
#define KEL_TESTS_COMMON_IMAGE_BAYER_GREEN_FAMILIES_H

#include <stdint.h>

#include <map>
#include <string>

#include "common/image/bayer.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/support/golden_digest.h"

namespace kel_golden {

typedef kel_com_Status (*GreenFn)(kel_com_Image*, const kel_com_Image*, const kel_com_Rect*, int32_t);

struct GreenFamily {
  const char* name;
  int32_t first;  // the RGGB format; the other orders follow
  GreenFn fn;
};

inline const GreenFamily kGreenFamilies[] = {
    {"bayer8", KEL_COM_PF_BAYER8_RGGB, kel_com_Image_extractLumaBayer8},
    {"bayer10u", KEL_COM_PF_BAYER10_UNPACKED_RGGB, kel_com_Image_extractLumaBayer10Unpacked},
    {"bayer10p", KEL_COM_PF_BAYER10_M8L2PACKED_RGGB, kel_com_Image_extractLumaBayer10Packed},
    {"bayer12", KEL_COM_PF_BAYER12_UNPACKED_RGGB, kel_com_Image_extractLumaBayer12},
    {"bayer16", KEL_COM_PF_BAYER16_RGGB, kel_com_Image_extractLumaBayer16}};

// Every green case: each family and step (1 to 6), the four colour orders,
// the rectangle's corner at both parities across and down, output widths 1
// to 67 and then `extra` (none when 0). run(family, step, order, rect, w, &h)
// adds one case to its family and step's digest, stored as
// "green <family> step <step>".
template <class Run>
void eachGreenCase(std::map<std::string, uint64_t>* out, int32_t extra, Run run) {
  for (const GreenFamily& f : kGreenFamilies) {
    for (int32_t step = 1; step <= 6; ++step) {
      kel_test::Fnv h;
      for (int order = 0; order < 4; ++order) {
        for (int corner = 0; corner < 4; ++corner) {
          for (int32_t i = 1; i <= (extra != 0 ? 68 : 67); ++i) {
            const int32_t w = i == 68 ? extra : i;
            const int32_t x0 = corner & 1, y0 = corner >> 1;
            const kel_com_Rect r = {x0, y0, x0 + w * step, y0 + 3 * step};
            run(f, step, order, r, w, &h);
          }
        }
      }
      (*out)[std::string("green ") + f.name + " step " + std::to_string(step)] = h.h;
    }
  }
}

}  // namespace kel_golden

#endif  // KEL_TESTS_COMMON_IMAGE_BAYER_GREEN_FAMILIES_H

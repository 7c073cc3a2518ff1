// The fifteen pixel layouts of the 3x3 filter families as rank-template
// layouts: sample type, samples per source and result pixel, first filtered
// sample and how many.
#ifndef KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H
#define KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H

#include <stdint.h>

#include "common/filter/rank3x3.h"

namespace kel_com_filter {
namespace lay {

using Uint8 = Layout<uint8_t, 1, 1, 0, 1>;
using Rgb888 = Layout<uint8_t, 3, 3, 0, 3>;
using Yuyv = Layout<uint8_t, 2, 2, 0, 1>;
using Uyvy = Layout<uint8_t, 2, 2, 1, 1>;
using Yuv444Yuv = Layout<uint8_t, 3, 3, 0, 1>;
using Yuv444Uyv = Layout<uint8_t, 3, 3, 1, 1>;
using Yuv444Uvy = Layout<uint8_t, 3, 3, 2, 1>;
using Uint16 = Layout<uint16_t, 1, 1, 0, 1>;
using Int32 = Layout<int32_t, 1, 1, 0, 1>;
using Float = Layout<float, 1, 1, 0, 1>;
using Uint8FromYuyv = Layout<uint8_t, 2, 1, 0, 1>;
using Uint8FromUyvy = Layout<uint8_t, 2, 1, 1, 1>;
using Uint8FromYuv444Yuv = Layout<uint8_t, 3, 1, 0, 1>;
using Uint8FromYuv444Uyv = Layout<uint8_t, 3, 1, 1, 1>;
using Uint8FromYuv444Uvy = Layout<uint8_t, 3, 1, 2, 1>;

}  // namespace lay
}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H

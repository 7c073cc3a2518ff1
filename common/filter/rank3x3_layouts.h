// The fifteen pixel layouts of the 3x3 filter families as rank-template
// layouts: sample type, samples per source and result pixel, first filtered
// sample and how many.
#ifndef KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H
#define KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H

#include <stdint.h>

#include "common/filter/rank3x3.h"

namespace kel_com_filter {
using LayUint8 = Layout<uint8_t, 1, 1, 0, 1>;
using LayRgb888 = Layout<uint8_t, 3, 3, 0, 3>;
using LayYuyv = Layout<uint8_t, 2, 2, 0, 1>;
using LayUyvy = Layout<uint8_t, 2, 2, 1, 1>;
using LayYuv444Yuv = Layout<uint8_t, 3, 3, 0, 1>;
using LayYuv444Uyv = Layout<uint8_t, 3, 3, 1, 1>;
using LayYuv444Uvy = Layout<uint8_t, 3, 3, 2, 1>;
using LayUint16 = Layout<uint16_t, 1, 1, 0, 1>;
using LayInt32 = Layout<int32_t, 1, 1, 0, 1>;
using LayFloat = Layout<float, 1, 1, 0, 1>;
using LayUint8FromYuyv = Layout<uint8_t, 2, 1, 0, 1>;
using LayUint8FromUyvy = Layout<uint8_t, 2, 1, 1, 1>;
using LayUint8FromYuv444Yuv = Layout<uint8_t, 3, 1, 0, 1>;
using LayUint8FromYuv444Uyv = Layout<uint8_t, 3, 1, 1, 1>;
using LayUint8FromYuv444Uvy = Layout<uint8_t, 3, 1, 2, 1>;

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RANK3X3_LAYOUTS_H

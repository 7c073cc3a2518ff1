// The fifteen pixel layouts of the 3x3 rank filters, as one list that the
// maximum and the minimum expand into their declarations, definitions and
// worker tables. The order is that of the layout numbers in rank3x3.h.
#ifndef KEL_COMMON_FILTER_RANK3X3_NAMES_H
#define KEL_COMMON_FILTER_RANK3X3_NAMES_H

#define KEL_COM_RANK3X3_LAYOUTS_(X) \
  X(Uint8)                          \
  X(Rgb888)                         \
  X(Yuyv)                           \
  X(Uyvy)                           \
  X(Yuv444Yuv)                      \
  X(Yuv444Uyv)                      \
  X(Yuv444Uvy)                      \
  X(Uint16)                         \
  X(Int32)                          \
  X(Float)                          \
  X(Uint8FromYuyv)                  \
  X(Uint8FromUyvy)                  \
  X(Uint8FromYuv444Yuv)             \
  X(Uint8FromYuv444Uyv)             \
  X(Uint8FromYuv444Uvy)

#endif  // KEL_COMMON_FILTER_RANK3X3_NAMES_H

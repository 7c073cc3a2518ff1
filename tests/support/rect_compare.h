// Comparison and printing of the library's rectangle, so that GoogleTest's
// EXPECT_EQ can compare and show two of them. They sit in the rectangle's own
// (global) namespace, where the checks look them up.
#ifndef KEL_TESTS_SUPPORT_RECT_COMPARE_H
#define KEL_TESTS_SUPPORT_RECT_COMPARE_H

#include <ostream>

#include "common/image/image.h"

inline bool operator==(const kel_com_Rect& a, const kel_com_Rect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
inline std::ostream& operator<<(std::ostream& o, const kel_com_Rect& r) {
  return o << "{" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << "}";
}

#endif  // KEL_TESTS_SUPPORT_RECT_COMPARE_H

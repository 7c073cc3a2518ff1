// OpenCV runs its own calls on the calling thread in the tests that include
// this: its worker threads synchronise in ways ThreadSanitizer cannot see.
#ifndef KEL_TESTS_SUPPORT_OPENCV_SERIAL_H
#define KEL_TESTS_SUPPORT_OPENCV_SERIAL_H

#include <opencv2/core.hpp>

namespace kel_test {

inline const bool kOpenCvSerial = (cv::setNumThreads(0), true);

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_OPENCV_SERIAL_H

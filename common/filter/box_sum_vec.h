// One step of the box sums' column pass as a vector body chosen at run time:
// a row of sums from the row above, plus the entering and minus the leaving
// source row, each column on its own as the scalar body does it. Internal.
#ifndef KEL_COMMON_FILTER_BOX_SUM_VEC_H
#define KEL_COMMON_FILTER_BOX_SUM_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// Columns x0 .. x1 - 1 of rows of samples (addressed as bytes, any
// alignment): d = (above + in) - out. FLOAT rounds after each operation;
// INT32 and UINT16 wrap in their width. d may not overlap the others.
void boxColumnStepFloat(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                        int32_t x1);
void boxColumnStepInt32(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                        int32_t x1);
void boxColumnStepUint16(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                         int32_t x1);

// The scalar bodies that define the samples, one column at a time.
void boxColumnStepFloat_C(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                          int32_t x1);
void boxColumnStepInt32_C(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                          int32_t x1);
void boxColumnStepUint16_C(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0,
                           int32_t x1);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_BOX_SUM_VEC_H

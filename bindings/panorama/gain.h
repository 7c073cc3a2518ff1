// Brightness gain estimate of the panorama binding: the gain that brings the
// median linear brightness of a frame's centre to a fixed target.
#ifndef KEL_BINDINGS_PANORAMA_GAIN_H
#define KEL_BINDINGS_PANORAMA_GAIN_H

#include <stdint.h>

#include "engine/api/kelvra_vistacraft3.h"

#ifdef __cplusplus
extern "C" {
#endif

// Luma byte to linear light, both 0 to 255 (the sRGB decoding curve).
extern const uint8_t kel_jni_gainLinearTable[256];

// Reads width, height, plane 0 and stride 0 of frame.
double kel_jni_Gain_estimate(const KelvraVistacraft3_Image* frame);

#ifdef __cplusplus
}
#endif

#endif  // KEL_BINDINGS_PANORAMA_GAIN_H

// Small helpers of the engine's interface: the public format-name table,
// system-property reads, raw frame files and rectangle frames over public
// image records.
#ifndef KEL_ENGINE_API_UTIL_H
#define KEL_ENGINE_API_UTIL_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/api/kelvra_vistacraft3.h"

#ifdef __cplusplus
extern "C" {
#endif

// Public pixel-format numbers run from 1 to 89; 0 is NONE.
#define KEL_VC_PUBLIC_FORMAT_COUNT 90

// The name of a public format number; "NONE" outside 1 to 89.
const char* kel_vc_Util_formatName(int32_t number);

// Where the property getter lives: the library name and the loader flags.
void kel_vc_Util_propertyLibrary(const char** name, int* flags);

// Property reads. 0x80000001 for null pointers, 0x80000020 when the library
// or the getter cannot be found (the output is then left unchanged).
kel_com_Status kel_vc_Util_getSystemPropertyInt(const char* name, int32_t* value);
kel_com_Status kel_vc_Util_getSystemPropertyInt64(const char* name, int64_t* value);
kel_com_Status kel_vc_Util_getSystemPropertyFloat(const char* name, float* value);
kel_com_Status kel_vc_Util_getSystemPropertyDouble(const char* name, double* value);
// Reads the text into buffer, which must hold at least 92 bytes.
kel_com_Status kel_vc_Util_getSystemPropertyString(const char* name, char* buffer);

// Raw frame files: the planes of the record back to back, no header, sized by
// the public format number. Formats without a layout give an empty file.
kel_com_Status kel_vc_Util_writeFrameFile(const KelvraVistacraft3_Image* image, const char* path, int32_t number);
kel_com_Status kel_vc_Util_readFrameFile(KelvraVistacraft3_Image* image, const char* path, int32_t number);

// Draws three-pixel black frames around each rectangle {x0, y0, x1, y1} into
// the first plane.
kel_com_Status kel_vc_Util_drawRectFrames(KelvraVistacraft3_Image* image, const int32_t (*rects)[4], int32_t count,
                                          int32_t number);

// The logo overlay in the bottom-right corner of the planes, by the public
// format number: 0x80000001 for a null record or a number outside 1 to 89,
// else 0 (planes that cannot be taken are left as they are).
kel_com_Status kel_vc_Util_drawLogo(const KelvraVistacraft3_Image* image, int32_t number);
// The same over planes with the format's tight strides (the strides of the
// record are not read).
kel_com_Status kel_vc_Util_drawLogoPlanes(const KelvraVistacraft3_Image* image, int32_t number);

const char* kel_vc_Util_getVersion(void);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_UTIL_H

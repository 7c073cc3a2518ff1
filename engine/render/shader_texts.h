// The renderer's GLSL texts as the library stores them: enciphered with the
// shader cipher under the library's own key at build time, from the readable
// sources in engine/render/shaders/. Each text is NUL-terminated inside its
// enciphered length and padded to whole 8-byte blocks.
#ifndef KEL_ENGINE_RENDER_SHADER_TEXTS_H
#define KEL_ENGINE_RENDER_SHADER_TEXTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Texts in the order the build enciphers them.
typedef enum kel_vc_ShaderTextId {
  KEL_VC_SHADER_MESH_VERTEX = 0,
  KEL_VC_SHADER_MESH_LUMA = 1,
  KEL_VC_SHADER_MESH_CHROMA = 2,
  KEL_VC_SHADER_FULL_VERTEX = 3,
  KEL_VC_SHADER_ROTATION = 4,
  KEL_VC_SHADER_PROJECTIVE = 5,
  KEL_VC_SHADER_TEXT_COUNT = 6
} kel_vc_ShaderTextId;

#define KEL_VC_SHADER_KEY_LENGTH 8

typedef struct kel_vc_ShaderText {
  int32_t offset;  // into kel_vc_shaderData
  int32_t size;    // bytes, a multiple of 8
} kel_vc_ShaderText;

extern const uint8_t kel_vc_shaderKey[KEL_VC_SHADER_KEY_LENGTH];
extern const uint8_t kel_vc_shaderData[];
extern const kel_vc_ShaderText kel_vc_shaderTexts[KEL_VC_SHADER_TEXT_COUNT];

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_SHADER_TEXTS_H

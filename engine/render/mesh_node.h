// The warp-mesh node that the compositor's slot preparation builds and the
// GPU mesh blend pass draws: six int32, positions in 20.12 fixed point.
#ifndef KEL_ENGINE_RENDER_MESH_NODE_H
#define KEL_ENGINE_RENDER_MESH_NODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_MeshNode {
  int32_t srcX, srcY;        // position in the full-resolution frame, 4096 = one pixel
  int32_t canvasX, canvasY;  // position on the canvas, 4096 = one pixel
  int32_t weight;            // -1: excluded; 0 to 255: the frame's blend weight here
  int32_t valid;             // 8: maps inside the frame; -1: it does not (not read by the GPU pass)
} kel_vc_MeshNode;

#ifdef __cplusplus
static_assert(sizeof(kel_vc_MeshNode) == 24, "six int32 per node");
}
#endif

#endif  // KEL_ENGINE_RENDER_MESH_NODE_H

// Descriptor matching: a small list of feature records and two matchers that
// pair the records of two images, a brute-force one gated by position,
// orientation and scale and a grid one that searches only the cells around a
// predicted position. Both keep a pair only when the best match clearly beats
// the second best in both directions.
#ifndef KEL_ENGINE_FINISH_DESCRIPTOR_MATCH_H
#define KEL_ENGINE_FINISH_DESCRIPTOR_MATCH_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_MATCH_DESCRIPTOR_BYTES 256

typedef struct kel_vc_MatchDescriptor {
  int32_t x;
  int32_t y;
  uint8_t descriptor[KEL_VC_MATCH_DESCRIPTOR_BYTES];
  int32_t reserved;  // not read by the matchers
  int32_t orientation;
  int32_t scale;
} kel_vc_MatchDescriptor;

typedef struct kel_vc_MatchDescriptorList {
  kel_vc_MatchDescriptor* items;
  int32_t count;
  kel_com_MemCtx* ctx;
} kel_vc_MatchDescriptorList;

// A pair: index in the first set, index in the second set.
typedef struct kel_vc_MatchPair {
  int32_t first;
  int32_t second;
} kel_vc_MatchPair;

kel_com_Status kel_vc_MatchDescriptorList_init(kel_vc_MatchDescriptorList* list, kel_com_MemCtx* ctx);
// count zeroed records; 0x80000004 when they cannot be allocated, 0x80000001
// for a negative count or a list that still holds records.
kel_com_Status kel_vc_MatchDescriptorList_create(kel_vc_MatchDescriptorList* list, int32_t count);
kel_com_Status kel_vc_MatchDescriptorList_destroy(kel_vc_MatchDescriptorList* list);

// Brute force over the first percent of each list (percent clamped to 0..100).
// A candidate of the second set counts when it lies within 30 pixels of the
// homography's prediction (no position gate without a homography), its
// orientation is within 32 and neither scale is below half the other. The
// forward search compares the 128 even descriptor bytes, the reverse one all
// 256. pairs must hold the considered part of the first list. Returns 0, or
// 0x80000001 (count 0) for a missing list, pairs or count.
kel_com_Status kel_vc_Matcher_matchMutual(void* unused0, void* unused1, kel_vc_MatchPair* pairs, int32_t* count,
                                          const kel_vc_MatchDescriptorList* first,
                                          const kel_vc_MatchDescriptorList* second, int32_t percent,
                                          const kel_vc_Transform* homography);

// Searches, for every first-set record, the up to 2 x 2 cells of side d of the
// second frame nearest the homography's prediction (NULL: the identity), and
// back through the inverse. Records outside their frame count in the nearest
// edge cell. pairs must hold the first list's count. Returns 0, the status of
// a grid image's creation or fill, 0x80000004 for an index array,
// 0x80000001 for missing arguments, a cell size below 1 or a negative frame,
// or the inversion's 0x80000000 for a singular homography; the count is 0 on
// failure.
kel_com_Status kel_vc_Matcher_matchGrid(kel_com_MemCtx* ctx, void* unused, kel_vc_MatchPair* pairs, int32_t* count,
                                        const kel_vc_MatchDescriptorList* first, int32_t firstWidth,
                                        int32_t firstHeight, const kel_vc_MatchDescriptorList* second,
                                        int32_t secondWidth, int32_t secondHeight,
                                        const kel_vc_Transform* homography, int32_t d);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_FINISH_DESCRIPTOR_MATCH_H

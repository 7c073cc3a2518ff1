// The program-binary cache blob: a caller keeps the driver's compiled form of
// the renderer's two programs and hands it to a later engine instance, whose
// renderer then loads them instead of compiling. This file holds the blob's
// layout and its writing and reading over byte buffers; every multi-byte
// value is little-endian.
//
//   0   9  magic "KELVRAVC3", no terminator
//   9   1  version 1
//   10  1  record count, unsigned (2 as the engine writes it)
//   then per record: u32 GL binary format, i32 length L, L bytes of binary
//
// A blob is only meaningful on the GPU and driver that wrote it; a binary the
// driver refuses makes the renderer compile from its texts instead.
#ifndef KEL_ENGINE_RENDER_PROGRAM_CACHE_H
#define KEL_ENGINE_RENDER_PROGRAM_CACHE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_PROGRAM_CACHE_MAGIC "KELVRAVC3"
#define KEL_VC_PROGRAM_CACHE_VERSION 1
#define KEL_VC_PROGRAM_CACHE_HEADER_SIZE 11
#define KEL_VC_PROGRAM_CACHE_RECORD_HEADER_SIZE 8

// The blob's head; its records follow it, each a little-endian u32 GL binary
// format, an i32 length and that many bytes, without padding.
typedef struct kel_vc_ProgramCache {
  char magic[9];    // "KELVRAVC3", no terminator
  uint8_t version;  // KEL_VC_PROGRAM_CACHE_VERSION
  uint8_t count;    // records that follow
} kel_vc_ProgramCache;
// Binaries a renderer holds; it uses the first two (luma, chroma programs).
#define KEL_VC_PROGRAM_CACHE_ENTRIES 12

// One program binary: its length, its GL binary format and its bytes (NULL
// for length 0). In a renderer's entries the bytes come from its memory
// context.
typedef struct kel_vc_ProgramBinary {
  int32_t length;
  uint32_t format;
  uint8_t* bytes;
} kel_vc_ProgramBinary;

// The blob's size for the given records; -1 for a negative count or length
// or a size beyond the 32-bit range.
int32_t kel_vc_ProgramCache_blobSize(const kel_vc_ProgramBinary* records, int32_t count);

// Writes the header and the records in order and stores the blob's size.
// 0x80000001 for a count outside 0 to 255, a negative length or a missing
// record, buffer or size; 0x80000000 when the capacity is below the size.
// On failure nothing is written and the size is not stored.
kel_com_Status kel_vc_ProgramCache_write(uint8_t* buffer, int32_t capacity, int32_t* size,
                                         const kel_vc_ProgramBinary* records, int32_t count);

// Reads a blob of n bytes into the entries: record i into entry i, its bytes
// copied into a block from the memory context (replacing and freeing what the
// entry held), then sets *loaded to 1; entries past the blob's records are
// emptied, so the entries are the blob's. Statuses:
//   0x80000000  fewer than 11 bytes, a truncated record header, a negative
//               record length or one beyond the bytes left;
//   0x80000040  wrong magic;
//   0x80000010  version other than 1, or more records than the entries;
//   0x80000004  a record's block cannot be allocated;
//   0x80000001  no entries, flag or blob.
// A failure part-way keeps the records stored before it, leaves the failing
// record's entry as it was and the flag unchanged.
kel_com_Status kel_vc_ProgramCache_loadEntries(kel_vc_ProgramBinary entries[KEL_VC_PROGRAM_CACHE_ENTRIES],
                                               int32_t* loaded, kel_com_MemCtx* memctx, const uint8_t* blob,
                                               int32_t n);

// Frees the bytes of every entry and zeroes the entries.
void kel_vc_ProgramCache_freeEntries(kel_vc_ProgramBinary entries[KEL_VC_PROGRAM_CACHE_ENTRIES],
                                     kel_com_MemCtx* memctx);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_PROGRAM_CACHE_H

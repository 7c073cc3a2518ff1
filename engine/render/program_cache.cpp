// The program-binary cache blob: its size, writing and reading.
#include "engine/render/program_cache.h"

#include <stddef.h>
#include <string.h>

namespace {

constexpr int32_t kHeader = KEL_VC_PROGRAM_CACHE_HEADER_SIZE;
constexpr int32_t kRecordHeader = KEL_VC_PROGRAM_CACHE_RECORD_HEADER_SIZE;
constexpr char kMagic[] = KEL_VC_PROGRAM_CACHE_MAGIC;
// The literal's length without its terminator must equal the magic field, so the memcpy and memcmp
// over that field use every magic byte.
static_assert(sizeof(kMagic) - 1 == sizeof(((kel_vc_ProgramCache*)nullptr)->magic), "nine magic bytes");
// The header is written and read as raw bytes: the magic at 0, the version at byte 9 and the count
// at byte 10, with no padding.
static_assert(sizeof(kel_vc_ProgramCache) == kHeader && offsetof(kel_vc_ProgramCache, version) == 9 &&
                  offsetof(kel_vc_ProgramCache, count) == 10,
              "the blob's head is byte-packed");

// Little-endian on every host. Example: 0x01020304 is stored as 04 03 02 01.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Frees the bytes and resets the entry to empty. Calling it again on an empty entry does nothing.
void freeEntry(kel_vc_ProgramBinary* e, kel_com_MemCtx* memctx) {
  if (e->bytes) kel_com_Mem_free(memctx, e->bytes);
  e->bytes = NULL;
  e->length = 0;
  e->format = 0;
}

}  // namespace

extern "C" {

// Returns the header size plus, for each record, its record header and its length. Example:
// records of 100 and 0 bytes need kHeader + 2 x kRecordHeader + 100. It returns -1 for a negative
// count or length, null records with count > 0, or a total past INT32_MAX.
int32_t kel_vc_ProgramCache_blobSize(const kel_vc_ProgramBinary* records, int32_t count) {
  if (count < 0 || (count > 0 && !records)) return -1;
  int64_t size = kHeader;
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].length < 0) return -1;
    size += kRecordHeader + static_cast<int64_t>(records[i].length);
    if (size > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(size);
}

kel_com_Status kel_vc_ProgramCache_write(uint8_t* buffer, int32_t capacity, int32_t* size,
                                         const kel_vc_ProgramBinary* records, int32_t count) {
  // The count is stored in one byte, so more than 255 records cannot be written.
  if (!buffer || !size || count > 255) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t total = kel_vc_ProgramCache_blobSize(records, count);
  if (total < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A record of length 0 may have null bytes; nothing is copied for it.
  for (int32_t i = 0; i < count; ++i)
    if (records[i].length > 0 && !records[i].bytes) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A buffer that is too small leaves *size unchanged and nothing written.
  if (capacity < total) return KEL_COM_ERROR_FAILED;

  kel_vc_ProgramCache head;
  memcpy(head.magic, kMagic, sizeof(head.magic));
  head.version = KEL_VC_PROGRAM_CACHE_VERSION;
  head.count = static_cast<uint8_t>(count);
  memcpy(buffer, &head, sizeof(head));
  uint8_t* at = buffer + kHeader;
  // Each record is its format, then its length as two little-endian 32-bit words, then its bytes.
  for (int32_t i = 0; i < count; ++i) {
    putU32(at, records[i].format);
    putU32(at + 4, static_cast<uint32_t>(records[i].length));
    if (records[i].length > 0) memcpy(at + kRecordHeader, records[i].bytes, static_cast<size_t>(records[i].length));
    at += kRecordHeader + records[i].length;
  }
  *size = total;
  return KEL_COM_OK;
}

// Replaces the first count entries with the blob's records and frees the rest, then sets *loaded
// to 1. On a failure part-way, entries before the failing record are already replaced and *loaded
// is left as it was.
kel_com_Status kel_vc_ProgramCache_loadEntries(kel_vc_ProgramBinary entries[KEL_VC_PROGRAM_CACHE_ENTRIES],
                                               int32_t* loaded, kel_com_MemCtx* memctx, const uint8_t* blob,
                                               int32_t n) {
  if (n < kHeader) return KEL_COM_ERROR_FAILED;
  if (!entries || !loaded || !blob) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProgramCache head;
  memcpy(&head, blob, sizeof(head));
  if (memcmp(head.magic, kMagic, sizeof(head.magic)) != 0) return KEL_COM_ERROR_BAD_DATA;
  if (head.version != KEL_VC_PROGRAM_CACHE_VERSION) return KEL_COM_ERROR_UNSUPPORTED;
  const int32_t count = head.count;
  // A foreign blob may claim up to 255 records; the renderer holds twelve.
  if (count > KEL_VC_PROGRAM_CACHE_ENTRIES) return KEL_COM_ERROR_UNSUPPORTED;

  int32_t at = kHeader;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = n - at;
    if (left < kRecordHeader) return KEL_COM_ERROR_FAILED;
    const uint32_t format = getU32(blob + at);
    // A length of 2^31 or more reads back negative and is refused below.
    const int32_t length = static_cast<int32_t>(getU32(blob + at + 4));
    // The entry is only replaced by a whole record: a length with no bytes
    // or the old bytes behind it would send the driver past its buffer.
    if (length < 0 || left - kRecordHeader < length) return KEL_COM_ERROR_FAILED;
    uint8_t* bytes = NULL;
    if (length > 0) {
      // The new bytes are allocated before the old entry is freed, so a failed allocation leaves
      // this entry as it was.
      bytes = static_cast<uint8_t*>(kel_com_Mem_malloc(memctx, static_cast<size_t>(length)));
      if (!bytes) return KEL_COM_ERROR_NO_MEMORY;
      memcpy(bytes, blob + at + kRecordHeader, static_cast<size_t>(length));
    }
    freeEntry(&entries[i], memctx);
    entries[i].length = length;
    entries[i].format = format;
    entries[i].bytes = bytes;
    at += kRecordHeader + length;
  }
  // Entries beyond the blob's count are emptied, so none keeps a record from an earlier load.
  for (int32_t i = count; i < KEL_VC_PROGRAM_CACHE_ENTRIES; ++i) freeEntry(&entries[i], memctx);
  *loaded = 1;
  return KEL_COM_OK;
}

void kel_vc_ProgramCache_freeEntries(kel_vc_ProgramBinary entries[KEL_VC_PROGRAM_CACHE_ENTRIES],
                                     kel_com_MemCtx* memctx) {
  for (int32_t i = 0; i < KEL_VC_PROGRAM_CACHE_ENTRIES; ++i) freeEntry(&entries[i], memctx);
}

}  // extern "C"

// The buffer heap: first-fit from a free list, boundary tags so that a freed
// block merges with its free neighbours at once, and a check of every tag and
// link it touches. Any inconsistency ends the process: a heap whose tags are
// broken has already lost memory that somebody owns, and going on would only
// spread the damage.
#include "common/base/heap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
alignas(16) const unsigned char kel_com_Heap_emptyBlock[16] = {};
}

namespace {

constexpr uint32_t kAllocated = 1;
// The smallest block: two tag words, then the free-list node, rounded to 16.
constexpr uint32_t kMinBlock = 32;
// The largest request whose block size (n + 8 rounded up to 16) fits 32 bits.
constexpr uint32_t kMaxRequest = 0xFFFFFFFFu - 8u - 15u;

[[noreturn]] void fatal(const char* what) {
  fprintf(stderr, "kel_com_Heap: %s\n", what);
  fflush(stderr);
  abort();
}

inline uint32_t loadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline void storeWord(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof(v)); }

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

inline kel_com_HeapNode* nodeOf(uint8_t* block) { return reinterpret_cast<kel_com_HeapNode*>(block + 8); }

inline uint8_t* blockOf(kel_com_HeapNode* node) { return reinterpret_cast<uint8_t*>(node) - 8; }

void lockHeap(kel_com_Heap* h) {
  for (;;) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&h->lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    while (__atomic_load_n(&h->lock, __ATOMIC_RELAXED) != 0) {
    }
  }
}

void unlockHeap(kel_com_Heap* h) { __atomic_store_n(&h->lock, 0, __ATOMIC_RELEASE); }

void setUsed(kel_com_Heap* h, uint32_t used) {
  __atomic_store_n(&h->used, used, __ATOMIC_RELAXED);
  if (used > h->peak) __atomic_store_n(&h->peak, used, __ATOMIC_RELAXED);
}

// A block start inside [first, end) with 16-aligned payload, whose size leads
// to a next block no further than the end marker and whose footer repeats its
// tag. Returns the tag.
uint32_t checkBlock(const kel_com_Heap* h, uint8_t* b) {
  if ((addr(b) + 8) % 16 != 0 || addr(b) < addr(h->first) || addr(b) >= addr(h->end)) fatal("block outside the heap");
  uint32_t tag = loadWord(b + 4);
  uint32_t size = tag & ~kAllocated;
  if (size < kMinBlock || size % 16 != 0 || size > addr(h->end) - addr(b)) fatal("broken block tag");
  if (loadWord(b + size) != tag) fatal("broken block footer");
  return tag;
}

// A list link must name a payload inside the heap or the sentinel.
void checkLink(const kel_com_Heap* h, const kel_com_HeapNode* link) {
  if (link == &h->freeHead) return;
  uintptr_t a = addr(link);
  if (a % 16 != 0 || a < addr(h->first) + 8 || a >= addr(h->end) + 8) fatal("free-list link out of range");
}

// A node of the free list: a free block whose links are in range and point back.
uint32_t checkFreeNode(const kel_com_Heap* h, kel_com_HeapNode* node) {
  uint32_t tag = checkBlock(h, blockOf(node));
  if (tag & kAllocated) fatal("allocated block on the free list");
  checkLink(h, node->next);
  checkLink(h, node->prev);
  if (node->next->prev != node || node->prev->next != node) fatal("free-list link does not point back");
  return tag;
}

void unlinkNode(kel_com_HeapNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

void pushFront(kel_com_Heap* h, kel_com_HeapNode* node) {
  node->next = h->freeHead.next;
  node->prev = &h->freeHead;
  h->freeHead.next->prev = node;
  h->freeHead.next = node;
}

// Walks every block and the free list; returns the number of allocated blocks.
uint32_t walkAll(kel_com_Heap* h) {
  if (h->first == NULL) return 0;
  if (loadWord(h->first) != kAllocated || loadWord(h->end + 4) != kAllocated) fatal("broken heap bounds");
  uint32_t freeBlocks = 0, allocatedBlocks = 0, used = 0;
  for (uint8_t* b = h->first; b != h->end;) {
    uint32_t tag = checkBlock(h, b);
    uint32_t size = tag & ~kAllocated;
    if (tag & kAllocated) {
      ++allocatedBlocks;
      used += size;
    } else {
      ++freeBlocks;
    }
    b += size;
  }
  if (used != h->used) fatal("usage counter disagrees with the blocks");
  // Back links are checked at every step, so the walk visits distinct nodes;
  // with as many nodes as free blocks, every free block is on the list.
  uint32_t listed = 0;
  for (kel_com_HeapNode* n = h->freeHead.next; n != &h->freeHead; n = n->next) {
    if (++listed > freeBlocks) fatal("free list longer than the free blocks");
    checkFreeNode(h, n);
  }
  if (listed != freeBlocks) fatal("free block missing from the free list");
  return allocatedBlocks;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Heap_init(kel_com_Heap* heap, void* buffer, uint32_t size) {
  __atomic_store_n(&heap->lock, 0, __ATOMIC_RELAXED);
  lockHeap(heap);
  if (size != 0 && buffer == NULL) fatal("init with a size but no buffer");
  heap->first = NULL;
  heap->end = NULL;
  heap->freeHead.next = &heap->freeHead;
  heap->freeHead.prev = &heap->freeHead;
  __atomic_store_n(&heap->used, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&heap->peak, 0u, __ATOMIC_RELAXED);
  if (buffer != NULL) {
    uintptr_t b = addr(buffer);
    uintptr_t first = ((b + 23) & ~uintptr_t(15)) - 8;
    uintptr_t end = size >= 24 ? ((b + size - 8) & ~uintptr_t(15)) - 8 : 0;
    // One free block must fit, list node included: a smaller one would have
    // its node written over the end marker.
    if (end < first || end - first < kMinBlock) fatal("buffer too small");
    heap->first = reinterpret_cast<uint8_t*>(first);
    heap->end = reinterpret_cast<uint8_t*>(end);
    uint32_t blockSize = static_cast<uint32_t>(end - first);
    storeWord(heap->first, kAllocated);  // a fake allocated predecessor
    storeWord(heap->first + 4, blockSize);
    storeWord(heap->end, blockSize);
    storeWord(heap->end + 4, kAllocated);  // the end marker: allocated, size 0
    pushFront(heap, nodeOf(heap->first));
  }
  unlockHeap(heap);
  return KEL_COM_OK;
}

void* kel_com_Heap_alloc(kel_com_Heap* heap, uint32_t n) {
  if (n == 0) return const_cast<unsigned char*>(kel_com_Heap_emptyBlock);
  // Rounding a request this close to 2^32 would wrap to a tiny block.
  if (n > kMaxRequest) return NULL;
  uint32_t need = n + 8 < 24 ? 24 : n + 8;
  need = (need + 15) & ~15u;
  lockHeap(heap);
  if (heap->first == NULL) {
    unlockHeap(heap);
    return NULL;
  }
  for (kel_com_HeapNode* node = heap->freeHead.next; node != &heap->freeHead; node = node->next) {
    uint32_t size = checkFreeNode(heap, node);
    if (size < need) continue;
    uint8_t* b = blockOf(node);
    unlinkNode(node);
    if (uint64_t(size) >= uint64_t(need) + 24) {
      uint8_t* rest = b + need;
      uint32_t restSize = size - need;
      storeWord(rest + 4, restSize);
      storeWord(b + size, restSize);
      pushFront(heap, nodeOf(rest));
      size = need;
    }
    setUsed(heap, heap->used + size);
    storeWord(b + 4, size | kAllocated);
    storeWord(b + size, size | kAllocated);
    unlockHeap(heap);
    return b + 8;
  }
  unlockHeap(heap);
  return NULL;
}

kel_com_Status kel_com_Heap_free(kel_com_Heap* heap, void* pointer) {
  if (pointer == NULL || pointer == kel_com_Heap_emptyBlock) return KEL_COM_OK;
  lockHeap(heap);
  if (heap->first == NULL) fatal("free into a heap without a buffer");
  uint8_t* b = static_cast<uint8_t*>(pointer) - 8;
  if (addr(pointer) % 16 != 0 || addr(pointer) < addr(heap->first) + 8 || addr(pointer) >= addr(heap->end) + 8)
    fatal("free of a pointer that is not a payload of this heap");
  if (!(loadWord(b + 4) & kAllocated)) fatal("block freed twice");
  uint32_t size = checkBlock(heap, b) & ~kAllocated;
  setUsed(heap, heap->used - size);

  uint8_t* start = b;
  uint32_t merged = size;
  uint32_t before = loadWord(b);
  if (!(before & kAllocated)) {
    if (before < kMinBlock || before > addr(b) - addr(heap->first)) fatal("broken footer of the previous block");
    uint8_t* prev = b - before;
    checkFreeNode(heap, nodeOf(prev));
    unlinkNode(nodeOf(prev));
    start = prev;
    merged += before;
  }
  uint8_t* next = b + size;
  if (!(loadWord(next + 4) & kAllocated)) {
    uint32_t nextSize = checkFreeNode(heap, nodeOf(next));
    unlinkNode(nodeOf(next));
    merged += nextSize;
  }
  storeWord(start + 4, merged);
  storeWord(start + merged, merged);
  pushFront(heap, nodeOf(start));
  unlockHeap(heap);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Heap_destroy(kel_com_Heap* heap) {
  lockHeap(heap);
  uint32_t allocated = walkAll(heap);
  heap->first = NULL;
  heap->end = NULL;
  __atomic_store_n(&heap->used, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&heap->peak, 0u, __ATOMIC_RELAXED);
  kel_com_HeapNode* empty = reinterpret_cast<kel_com_HeapNode*>(const_cast<unsigned char*>(kel_com_Heap_emptyBlock));
  heap->freeHead.next = empty;
  heap->freeHead.prev = empty;
  unlockHeap(heap);
  return allocated ? KEL_COM_ERROR_BAD_STATE : KEL_COM_OK;
}

uint32_t kel_com_Heap_getUsed(const kel_com_Heap* heap) { return __atomic_load_n(&heap->used, __ATOMIC_RELAXED); }

uint32_t kel_com_Heap_getPeak(const kel_com_Heap* heap) { return __atomic_load_n(&heap->peak, __ATOMIC_RELAXED); }

uint32_t kel_com_Heap_getLargestFree(kel_com_Heap* heap) {
  lockHeap(heap);
  uint32_t largest = 0;
  if (heap->first != NULL) {
    for (kel_com_HeapNode* node = heap->freeHead.next; node != &heap->freeHead; node = node->next) {
      uint32_t size = checkFreeNode(heap, node);
      if (size - 8 > largest) largest = size - 8;
    }
  }
  unlockHeap(heap);
  return largest;
}

int kel_com_Heap_check(kel_com_Heap* heap) {
  lockHeap(heap);
  walkAll(heap);
  unlockHeap(heap);
  return 1;
}

int kel_com_Heap_validate(kel_com_Heap* heap) {
  lockHeap(heap);
  walkAll(heap);
  unlockHeap(heap);
  return 0;
}

kel_com_Status kel_com_MemCtx_initHeap(kel_com_MemCtx* ctx, void* buffer, size_t size) {
  if (ctx == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx_init(ctx, NULL, 0);  // clears the record and chains the registry nodes
  uint32_t size32 = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  kel_com_Status s = kel_com_Heap_init(&ctx->heap, buffer, size32);
  if (s != KEL_COM_OK) return s;
  ctx->reserved = &ctx->heap;
  return KEL_COM_OK;
}

kel_com_Status kel_com_MemCtx_destroyHeap(kel_com_MemCtx* ctx) {
  if (ctx == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The context stays heap-backed: a stray free after this ends in the
  // heap's own checks instead of handing buffer memory to the system heap.
  return kel_com_Heap_destroy(&ctx->heap);
}

}  // extern "C"

namespace kel_com_heap {

kel_com_MemCtx* lend(Lent* lent, kel_com_MemCtx* owner, size_t bytes) {
  lent->owner = NULL;
  if (bytes < 64) bytes = 64;  // room for the heap's frame
  lent->block = bytes <= 0xFFFFFFFFu ? kel_com_Mem_malloc(owner, bytes) : NULL;
  if (lent->block == NULL) return NULL;
  if (kel_com_MemCtx_initHeap(&lent->heap, lent->block, bytes) != KEL_COM_OK) {
    kel_com_Mem_free(owner, lent->block);
    lent->block = NULL;
    return NULL;
  }
  lent->owner = owner;
  return &lent->heap;
}

void giveBack(Lent* lent) {
  if (lent->owner == NULL) return;
  kel_com_MemCtx_destroyHeap(&lent->heap);
  kel_com_Mem_free(lent->owner, lent->block);
  lent->owner = NULL;
  lent->block = NULL;
}

}  // namespace kel_com_heap

// The buffer heap and the heap-backed memory context.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "common/base/heap.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/image/image.h"

namespace {

uint32_t word(const void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Size of the block behind a payload, read from its tag.
uint32_t blockSize(const void* payload) { return word(static_cast<const uint8_t*>(payload) - 4) & ~1u; }

// Block size the allocator must pick for a request of n bytes.
uint32_t fitFor(uint32_t n) { return (std::max<uint32_t>(n + 8, 24) + 15) & ~15u; }

struct HeapFixture : ::testing::Test {
  alignas(16) uint8_t buffer[1024];
  kel_com_Heap heap;
  void init(uint32_t size = sizeof(buffer)) { ASSERT_EQ(KEL_COM_OK, kel_com_Heap_init(&heap, buffer, size)); }
};

}  // namespace

TEST_F(HeapFixture, LayoutOfA1024ByteBuffer) {
  init();
  EXPECT_EQ(buffer + 8, heap.first);
  EXPECT_EQ(buffer + 1000, heap.end);
  EXPECT_EQ(1u, word(buffer + 8));           // fake allocated predecessor
  EXPECT_EQ(992u, word(buffer + 12));        // the one free block
  EXPECT_EQ(992u, word(buffer + 1000));      // its footer
  EXPECT_EQ(1u, word(buffer + 1004));        // end marker: allocated, size 0
  EXPECT_EQ(984u, kel_com_Heap_getLargestFree(&heap));
  EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
  EXPECT_EQ(1, kel_com_Heap_check(&heap));
  EXPECT_EQ(0, kel_com_Heap_validate(&heap));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST_F(HeapFixture, LayoutOfAnUnalignedBuffer) {
  // The first payload is the first 16-aligned address at least 16 bytes in.
  ASSERT_EQ(KEL_COM_OK, kel_com_Heap_init(&heap, buffer + 3, 1000));
  EXPECT_EQ(buffer + 8, heap.first);  // ((b + 3 + 23) & ~15) - 8
  EXPECT_EQ(buffer + 984, heap.end);  // ((b + 3 + 1000 - 8) & ~15) - 8
  void* p = kel_com_Heap_alloc(&heap, 1);
  EXPECT_EQ(buffer + 16, p);
  kel_com_Heap_free(&heap, p);
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST_F(HeapFixture, BlockSizesOfRequests) {
  struct Case {
    uint32_t n, block;
  } cases[] = {{1, 32}, {16, 32}, {24, 32}, {25, 48}, {40, 48}, {41, 64}, {500, 512}};
  for (const Case& c : cases) {
    init();
    void* p = kel_com_Heap_alloc(&heap, c.n);
    ASSERT_NE(nullptr, p) << c.n;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << c.n;
    EXPECT_EQ(c.block, kel_com_Heap_getUsed(&heap)) << c.n;
    EXPECT_EQ(c.block, blockSize(p)) << c.n;
    EXPECT_EQ(984u - c.block, kel_com_Heap_getLargestFree(&heap)) << c.n;
    kel_com_Heap_free(&heap, p);
    EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
    EXPECT_EQ(c.block, kel_com_Heap_getPeak(&heap));
    EXPECT_EQ(984u, kel_com_Heap_getLargestFree(&heap));
    EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
  }
}

TEST_F(HeapFixture, ZeroBytesGiveTheFixedEmptyBlock) {
  init();
  void* a = kel_com_Heap_alloc(&heap, 0);
  void* b = kel_com_Heap_alloc(&heap, 0);
  EXPECT_EQ(static_cast<const void*>(kel_com_Heap_emptyBlock), a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_free(&heap, a));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_free(&heap, nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST_F(HeapFixture, SmallRemainderIsNotSplitOff) {
  // A 72-byte buffer holds exactly one free block of 48 bytes; an alloc(16)
  // needs 32, and 48 < 32 + 24, so the whole block is taken.
  init(72);
  EXPECT_EQ(40u, kel_com_Heap_getLargestFree(&heap));
  void* p = kel_com_Heap_alloc(&heap, 16);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(48u, kel_com_Heap_getUsed(&heap));
  EXPECT_EQ(0u, kel_com_Heap_getLargestFree(&heap));
  EXPECT_EQ(nullptr, kel_com_Heap_alloc(&heap, 1));
  kel_com_Heap_free(&heap, p);
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST_F(HeapFixture, ThreeAdjacentBlocksMergeInEveryOrder) {
  const uint32_t sizes[3] = {24, 40, 56};  // blocks of 32, 48 and 64 bytes
  int order[3] = {0, 1, 2};
  do {
    init();
    void* p[3];
    for (int i = 0; i < 3; ++i) p[i] = kel_com_Heap_alloc(&heap, sizes[i]);
    // A guard takes the rest, so the three freed blocks cannot merge further.
    void* guard = kel_com_Heap_alloc(&heap, kel_com_Heap_getLargestFree(&heap));
    ASSERT_NE(nullptr, guard);
    ASSERT_EQ(0u, kel_com_Heap_getLargestFree(&heap));
    for (int i : order) kel_com_Heap_free(&heap, p[i]);
    EXPECT_EQ(144u - 8u, kel_com_Heap_getLargestFree(&heap)) << order[0] << order[1] << order[2];
    EXPECT_EQ(1, kel_com_Heap_check(&heap));
    EXPECT_EQ(p[0], kel_com_Heap_alloc(&heap, 136));  // the merged block, whole
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Heap_destroy(&heap));
  } while (std::next_permutation(order, order + 3));
}

TEST_F(HeapFixture, DestroyWithABlockLeftReportsItAndEmpties) {
  init();
  ASSERT_NE(nullptr, kel_com_Heap_alloc(&heap, 100));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Heap_destroy(&heap));
  EXPECT_EQ(nullptr, heap.first);
  EXPECT_EQ(nullptr, heap.end);
  EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
  EXPECT_EQ(0u, kel_com_Heap_getLargestFree(&heap));
  EXPECT_EQ(nullptr, kel_com_Heap_alloc(&heap, 1));  // empty, but no crash
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST(Heap, WithoutABufferEveryAllocationFails) {
  kel_com_Heap heap;
  ASSERT_EQ(KEL_COM_OK, kel_com_Heap_init(&heap, nullptr, 0));
  EXPECT_EQ(nullptr, kel_com_Heap_alloc(&heap, 1));
  EXPECT_EQ(0u, kel_com_Heap_getLargestFree(&heap));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

TEST_F(HeapFixture, RequestsNear4GiBAreRefusedNotWrapped) {
  init();
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFF9u, 0xFFFFFFF0u, 0xFFFFFFE8u, 0x80000000u}) {
    EXPECT_EQ(nullptr, kel_com_Heap_alloc(&heap, n)) << n;
  }
  EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
  EXPECT_EQ(984u, kel_com_Heap_getLargestFree(&heap));
  EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
}

// Random allocations and frees against a shadow of the live blocks: payloads
// aligned, inside the buffer, never overlapping, contents kept; used and peak
// exact; everything merges back into one block at the end.
TEST(Heap, RandomSequencesAgainstAShadowModel) {
  constexpr uint32_t kSize = 1 << 16;
  std::vector<uint8_t> storage(kSize + 16);
  uint8_t* buffer = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    kel_com_Heap heap;
    ASSERT_EQ(KEL_COM_OK, kel_com_Heap_init(&heap, buffer, kSize));
    const uint32_t largest0 = kel_com_Heap_getLargestFree(&heap);
    struct Live {
      uint32_t n, block;
      uint8_t fill;
    };
    std::map<uint8_t*, Live> live;
    uint32_t used = 0, peak = 0;
    auto verify = [&](uint8_t* p, const Live& l) {
      for (uint32_t i = 0; i < l.n; ++i)
        if (p[i] != l.fill) return false;
      return true;
    };
    for (int step = 0; step < 4000; ++step) {
      bool doAlloc = live.empty() || rng() % 100 < (seed % 2 ? 55u : 70u);
      if (doAlloc) {
        uint32_t n = rng() % 8 == 0 ? rng() % 4000 : rng() % 200;
        uint8_t* p = static_cast<uint8_t*>(kel_com_Heap_alloc(&heap, n));
        if (n == 0) {
          EXPECT_EQ(static_cast<const void*>(kel_com_Heap_emptyBlock), p);
          continue;
        }
        if (p == nullptr) {
          // Only a real shortage may refuse: no free block is large enough.
          EXPECT_LT(kel_com_Heap_getLargestFree(&heap), fitFor(n) - 8);
          continue;
        }
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
        ASSERT_GE(p, buffer + 8);
        uint32_t block = blockSize(p);
        ASSERT_TRUE(block == fitFor(n) || block == fitFor(n) + 16) << n << " got " << block;
        ASSERT_LE(p - 8 + block, buffer + kSize);
        auto after = live.lower_bound(p);
        if (after != live.end()) {
          ASSERT_LE(p - 8 + block, after->first - 8);
        }
        if (after != live.begin()) {
          auto before = std::prev(after);
          ASSERT_LE(before->first - 8 + before->second.block, p - 8);
        }
        uint8_t fill = static_cast<uint8_t>(rng());
        memset(p, fill, n);
        live[p] = {n, block, fill};
        used += block;
        peak = std::max(peak, used);
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        ASSERT_TRUE(verify(it->first, it->second));
        used -= it->second.block;
        EXPECT_EQ(KEL_COM_OK, kel_com_Heap_free(&heap, it->first));
        live.erase(it);
      }
      ASSERT_EQ(used, kel_com_Heap_getUsed(&heap));
      ASSERT_EQ(peak, kel_com_Heap_getPeak(&heap));
      if (step % 64 == 0) {
        ASSERT_EQ(1, kel_com_Heap_check(&heap));
      }
    }
    for (auto& [p, l] : live) {
      ASSERT_TRUE(verify(p, l));
      kel_com_Heap_free(&heap, p);
    }
    EXPECT_EQ(0u, kel_com_Heap_getUsed(&heap));
    EXPECT_EQ(largest0, kel_com_Heap_getLargestFree(&heap));
    EXPECT_EQ(KEL_COM_OK, kel_com_Heap_destroy(&heap));
  }
}

// The heap stops the process on what it cannot trust.
// No thread runs here, so each death is a plain fork: the re-executing style
// cannot start the program again under user-mode emulation (the AArch64 stage).
TEST(HeapDeathTest, FatalErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  alignas(16) static uint8_t buffer[512];
  kel_com_Heap heap;
  EXPECT_DEATH(kel_com_Heap_init(&heap, nullptr, 64), "no buffer");
  EXPECT_DEATH(kel_com_Heap_init(&heap, buffer, 16), "too small");
  // 48 bytes would leave a 16-byte block whose list node overlaps the end marker.
  EXPECT_DEATH(kel_com_Heap_init(&heap, buffer, 48), "too small");
  EXPECT_DEATH(
      {
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        void* p = kel_com_Heap_alloc(&heap, 40);
        kel_com_Heap_free(&heap, p);
        kel_com_Heap_free(&heap, p);
      },
      "freed twice");
  EXPECT_DEATH(
      {
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        uint8_t* p = static_cast<uint8_t*>(kel_com_Heap_alloc(&heap, 64));
        kel_com_Heap_free(&heap, p + 16);
      },
      "");
  EXPECT_DEATH(
      {
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        int outside;
        kel_com_Heap_free(&heap, &outside);
      },
      "not a payload");
  EXPECT_DEATH(
      {
        // A write one word past a payload overwrites the next block's tags.
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        uint8_t* p = static_cast<uint8_t*>(kel_com_Heap_alloc(&heap, 24));
        memset(p, 0x5A, 32);
        kel_com_Heap_free(&heap, p);
      },
      "broken");
  EXPECT_DEATH(
      {
        // A free block's links overwritten through a stale pointer.
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        uint8_t* p = static_cast<uint8_t*>(kel_com_Heap_alloc(&heap, 24));
        kel_com_Heap_alloc(&heap, 24);
        kel_com_Heap_free(&heap, p);
        memset(p, 0x11, 16);
        kel_com_Heap_alloc(&heap, 24);
      },
      "free-list link");
  EXPECT_DEATH(
      {
        kel_com_Heap_init(&heap, buffer, sizeof(buffer));
        uint8_t* p = static_cast<uint8_t*>(kel_com_Heap_alloc(&heap, 24));
        p[-4] ^= 0x40;  // tag no longer matches its footer
        kel_com_Heap_check(&heap);
      },
      "broken");
}

TEST(HeapMemCtx, MallocAndFreeDrawFromTheBuffer) {
  alignas(16) static uint8_t buffer[4096];
  kel_com_MemCtx ctx;
  memset(&ctx, 0xA5, sizeof(ctx));
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&ctx, buffer, sizeof(buffer)));
  // The registry storage is prepared as in the system-heap form.
  int nodes = 0;
  for (kel_com_RegistryNode* p = ctx.freeNodes; p; p = p->left) EXPECT_EQ(&ctx.nodes[nodes++], p);
  EXPECT_EQ(KEL_COM_MEMCTX_NODES, nodes);
  EXPECT_EQ(nullptr, ctx.root);

  uint8_t* a = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, 100));
  uint8_t* b = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, 1000));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(a >= buffer && a + 100 <= buffer + sizeof(buffer));
  EXPECT_TRUE(b >= buffer && b + 1000 <= buffer + sizeof(buffer));
  EXPECT_EQ(112u + 1008u, kel_com_Heap_getUsed(ctx.reserved));
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, 8000));         // more than the buffer
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, size_t(1) << 33));  // beyond 32 bits
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, 0xFFFFFFFFu));

  // The injected failure reaches the heap-backed form too.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, 8));
  void* c = kel_com_Mem_malloc(&ctx, 8);
  EXPECT_NE(nullptr, c);

  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&ctx, a));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&ctx, c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&ctx, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_MemCtx_destroyHeap(&ctx));  // b is still out
  EXPECT_EQ(0u, kel_com_Heap_getUsed(ctx.reserved));
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, 8));  // a destroyed heap serves nothing
}

TEST(HeapMemCtx, SmallStackContextWithNothingAllocated) {
  alignas(16) uint8_t buffer[512];
  kel_com_MemCtx ctx;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&ctx, buffer, sizeof(buffer)));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroyHeap(&ctx));
}

TEST(HeapMemCtx, SwapKeepsEachContextWhole) {
  alignas(16) static uint8_t buffer[2048];
  kel_com_MemCtx heapCtx, sysCtx;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&heapCtx, buffer, sizeof(buffer)));
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_init(&sysCtx, nullptr, 0));
  void* held = kel_com_Mem_malloc(&heapCtx, 64);
  ASSERT_NE(nullptr, held);
  int x = 1, y = 2;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&heapCtx, "heap", &x));
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&sysCtx, "sys", &y));

  kel_com_MemCtx_swap(&heapCtx, &sysCtx);
  // sysCtx is now the heap-backed one, with its own heap and registry.
  EXPECT_EQ(&sysCtx.heap, sysCtx.reserved);
  EXPECT_EQ(nullptr, heapCtx.reserved);
  EXPECT_EQ(&x, kel_com_MemCtx_getNamed(&sysCtx, "heap", nullptr));
  EXPECT_EQ(&y, kel_com_MemCtx_getNamed(&heapCtx, "sys", nullptr));
  EXPECT_EQ(nullptr, kel_com_MemCtx_getNamed(&sysCtx, "sys", nullptr));
  void* more = kel_com_Mem_malloc(&sysCtx, 64);
  ASSERT_NE(nullptr, more);
  EXPECT_TRUE(static_cast<uint8_t*>(more) >= buffer && static_cast<uint8_t*>(more) < buffer + sizeof(buffer));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&sysCtx, held));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&sysCtx, more));
  EXPECT_EQ(1, kel_com_Heap_check(sysCtx.reserved));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroyHeap(&sysCtx));
}

// An image record whose memory context is heap-backed takes its one block from
// the buffer and gives it back at destroy.
TEST(HeapMemCtx, ServesAnImageAllocation) {
  constexpr uint32_t kSize = 64 * 1024;
  static uint8_t storage[kSize + 16];
  uint8_t* buffer = storage + (16 - reinterpret_cast<uintptr_t>(storage) % 16) % 16;
  kel_com_MemCtx ctx;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&ctx, buffer, kSize));
  kel_com_Image img;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_init(&img, &ctx));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, 64, 48, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
  for (int p = 0; p < 2; ++p) {
    EXPECT_GE(img.plane[p], buffer);
    EXPECT_LE(img.plane[p] + img.stride[p] * (p == 0 ? 48 : 24), buffer + kSize);
  }
  uint32_t used = kel_com_Heap_getUsed(ctx.reserved);
  EXPECT_GE(used, 64u * 48u * 3u / 2u);
  memset(img.plane[0], 0x10, 64 * 48);
  memset(img.plane[1], 0x80, 64 * 24);
  // A second image too large for what is left is refused with a status.
  kel_com_Image big;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_init(&big, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_create(&big, 256, 256, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
  EXPECT_EQ(used, kel_com_Heap_getUsed(ctx.reserved));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&big));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  EXPECT_EQ(0u, kel_com_Heap_getUsed(ctx.reserved));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroyHeap(&ctx));
}

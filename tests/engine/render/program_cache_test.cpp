// The program-binary cache blob: its byte layout as written, the round trip
// into a renderer's entries, every refusal of a malformed blob with what it
// leaves behind, replacement by a later load, and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/render/program_cache.h"

namespace {

struct Entries {
  kel_vc_ProgramBinary e[KEL_VC_PROGRAM_CACHE_ENTRIES] = {};
  int32_t loaded = 0;
  ~Entries() { kel_vc_ProgramCache_freeEntries(e, nullptr); }
  kel_com_Status Load(const std::vector<uint8_t>& blob) { return LoadN(blob, static_cast<int32_t>(blob.size())); }
  kel_com_Status LoadN(const std::vector<uint8_t>& blob, int32_t n) {
    return kel_vc_ProgramCache_loadEntries(e, &loaded, nullptr, blob.data(), n);
  }
  std::vector<uint8_t> Bytes(int i) const { return std::vector<uint8_t>(e[i].bytes, e[i].bytes + e[i].length); }
};

std::vector<uint8_t> Payload(int n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 37 * i);
  return v;
}

std::vector<uint8_t> Blob(std::vector<kel_vc_ProgramBinary> recs) {
  const int32_t size = kel_vc_ProgramCache_blobSize(recs.data(), static_cast<int32_t>(recs.size()));
  std::vector<uint8_t> blob(size);
  int32_t got = -1;
  EXPECT_EQ(0u, kel_vc_ProgramCache_write(blob.data(), size, &got, recs.data(), static_cast<int32_t>(recs.size())));
  EXPECT_EQ(size, got);
  return blob;
}

std::vector<uint8_t> p1 = Payload(13, 1), p2 = Payload(6, 200);
const kel_vc_ProgramBinary kRec1 = {13, 0x8741u, p1.data()};
const kel_vc_ProgramBinary kRec2 = {6, 0xDEADBEEFu, p2.data()};

// Offsets and byte order straight from the format's table.
TEST(ProgramCache, WrittenLayout) {
  const std::vector<uint8_t> blob = Blob({kRec1, kRec2});
  ASSERT_EQ(27u + 13 + 6, blob.size());
  EXPECT_EQ(0, std::memcmp(blob.data(), "KELVRAVC3", 9));
  EXPECT_EQ(1, blob[9]);
  EXPECT_EQ(2, blob[10]);
  const uint8_t h1[8] = {0x41, 0x87, 0, 0, 13, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(blob.data() + 11, h1, 8));
  EXPECT_EQ(p1, std::vector<uint8_t>(blob.begin() + 19, blob.begin() + 32));
  const uint8_t h2[8] = {0xEF, 0xBE, 0xAD, 0xDE, 6, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(blob.data() + 19 + 13, h2, 8));
  EXPECT_EQ(p2, std::vector<uint8_t>(blob.begin() + 27 + 13, blob.end()));
}

TEST(ProgramCache, WriteRefusesWithoutTouchingTheBuffer) {
  const kel_vc_ProgramBinary recs[2] = {kRec1, kRec2};
  const kel_vc_ProgramBinary negative = {-1, 0, p1.data()}, missing = {4, 0, nullptr};
  struct Case {
    const char* why;
    const kel_vc_ProgramBinary* recs;
    int32_t count, capacity;
    kel_com_Status want;
  } cases[] = {
      {"capacity one byte short", recs, 2, 45, 0x80000000u},
      {"negative length", &negative, 1, 100, 0x80000001u},
      {"record without bytes", &missing, 1, 100, 0x80000001u},
      {"count beyond a byte", recs, 256, 100000, 0x80000001u},
      {"negative count", recs, -1, 100, 0x80000001u},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(200, 0xAA);
    int32_t size = -7;
    EXPECT_EQ(c.want, kel_vc_ProgramCache_write(buf.data(), c.capacity, &size, c.recs, c.count)) << c.why;
    EXPECT_EQ(std::vector<uint8_t>(200, 0xAA), buf) << c.why;
    EXPECT_EQ(-7, size) << c.why;
  }
  // Exactly the size is enough.
  std::vector<uint8_t> buf(46);
  int32_t size = 0;
  EXPECT_EQ(0u, kel_vc_ProgramCache_write(buf.data(), 46, &size, recs, 2));
  EXPECT_EQ(46, size);
}

TEST(ProgramCache, RoundTrip) {
  Entries en;
  ASSERT_EQ(0u, en.Load(Blob({kRec1, kRec2})));
  EXPECT_EQ(1, en.loaded);
  EXPECT_EQ(13, en.e[0].length);
  EXPECT_EQ(0x8741u, en.e[0].format);
  EXPECT_EQ(p1, en.Bytes(0));
  EXPECT_EQ(6, en.e[1].length);
  EXPECT_EQ(0xDEADBEEFu, en.e[1].format);
  EXPECT_EQ(p2, en.Bytes(1));
  for (int i = 2; i < KEL_VC_PROGRAM_CACHE_ENTRIES; ++i) EXPECT_EQ(nullptr, en.e[i].bytes) << i;

  // Twelve records, the most a renderer holds, one of them empty.
  std::vector<kel_vc_ProgramBinary> twelve(12, kRec2);
  twelve[5] = {0, 7, nullptr};
  Entries full;
  ASSERT_EQ(0u, full.Load(Blob(twelve)));
  EXPECT_EQ(p2, full.Bytes(11));
  EXPECT_EQ(0, full.e[5].length);
  EXPECT_EQ(7u, full.e[5].format);
}

// Each case: what it breaks, the status, and how many leading entries end up
// loaded from this blob (the flag stays 0 on every refusal).
TEST(ProgramCache, MalformedBlobs) {
  const std::vector<uint8_t> good = Blob({kRec1, kRec2});
  auto with = [&](int at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto length2 = [&](uint32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[19 + 13 + 4 + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* why;
    std::vector<uint8_t> blob;
    kel_com_Status want;
    int stored;
  } cases[] = {
      // Shorter than the header: refused before the magic is looked at.
      {"ten bytes, bad magic", with(0, 'X'), 0x80000000u, 0},
      {"first magic byte", with(0, 'k'), 0x80000040u, 0},
      {"last magic byte", with(8, '4'), 0x80000040u, 0},
      {"version 2", with(9, 2), 0x80000010u, 0},
      {"version 0", with(9, 0), 0x80000010u, 0},
      {"thirteen records", with(10, 13), 0x80000010u, 0},
      {"255 records", with(10, 255), 0x80000010u, 0},
      {"no room for the first record header", cut(18), 0x80000000u, 0},
      {"first record one byte short", cut(31), 0x80000000u, 0},
      {"second record header cut", cut(39), 0x80000000u, 1},
      {"second length one beyond the end", length2(7), 0x80000000u, 1},
      {"second length negative", length2(0xFFFFFFFFu), 0x80000000u, 1},
      {"second length most negative", length2(0x80000000u), 0x80000000u, 1},
      {"count above the records", with(10, 3), 0x80000000u, 2},
  };
  cases[0].blob.resize(10);
  for (const Case& c : cases) {
    Entries en;
    EXPECT_EQ(c.want, en.Load(c.blob)) << c.why;
    EXPECT_EQ(0, en.loaded) << c.why;
    EXPECT_EQ(c.stored >= 1 ? p1 : std::vector<uint8_t>(), en.Bytes(0)) << c.why;
    EXPECT_EQ(c.stored >= 2 ? p2 : std::vector<uint8_t>(), en.Bytes(1)) << c.why;
    EXPECT_EQ(c.stored >= 2 ? 6 : 0, en.e[1].length) << c.why;
  }
  Entries en;
  EXPECT_EQ(0x80000000u, en.LoadN(good, -1));
  EXPECT_EQ(0x80000001u, kel_vc_ProgramCache_loadEntries(en.e, &en.loaded, nullptr, nullptr, 11));
}

// A header and nothing else loads: the flag is set and there are no entries.
TEST(ProgramCache, HeaderOnly) {
  std::vector<uint8_t> blob(11);
  int32_t size = 0;
  ASSERT_EQ(0u, kel_vc_ProgramCache_write(blob.data(), 11, &size, nullptr, 0));
  EXPECT_EQ(11, size);
  Entries en;
  ASSERT_EQ(0u, en.Load(Blob({kRec1, kRec2})));
  en.loaded = 0;
  EXPECT_EQ(0u, en.Load(blob));
  EXPECT_EQ(1, en.loaded);
  for (const auto& e : en.e) EXPECT_TRUE(e.length == 0 && e.bytes == nullptr && e.format == 0);
}

// A later blob replaces the earlier one's binaries (ASan sees the frees); a
// refused record leaves its entry whole, never a new length over old bytes.
TEST(ProgramCache, LaterLoads) {
  Entries en;
  ASSERT_EQ(0u, en.Load(Blob({kRec1, kRec2})));
  const std::vector<uint8_t> p3 = Payload(40, 9);
  const kel_vc_ProgramBinary rec3 = {40, 3, const_cast<uint8_t*>(p3.data())};
  std::vector<uint8_t> bad = Blob({rec3, rec3});
  bad.pop_back();
  en.loaded = 0;
  EXPECT_EQ(0x80000000u, en.Load(bad));
  EXPECT_EQ(0, en.loaded);
  EXPECT_EQ(p3, en.Bytes(0));
  EXPECT_EQ(p2, en.Bytes(1));
  EXPECT_EQ(0xDEADBEEFu, en.e[1].format);
  EXPECT_EQ(0u, en.Load(Blob({kRec2})));
  EXPECT_EQ(p2, en.Bytes(0));
  EXPECT_EQ(nullptr, en.e[1].bytes);
  EXPECT_EQ(0, en.e[1].length);
}

TEST(ProgramCache, AllocationFailureKeepsEarlierRecords) {
  const std::vector<uint8_t> blob = Blob({kRec1, kRec2});
  for (int n = 1; n <= 2; ++n) {
    Entries en;
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(0x80000004u, en.Load(blob)) << n;
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(0, en.loaded);
    EXPECT_EQ(n == 2 ? p1 : std::vector<uint8_t>(), en.Bytes(0)) << n;
    EXPECT_EQ(nullptr, en.e[1].bytes);
  }
}

}  // namespace

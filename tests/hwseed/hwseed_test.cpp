// read_hwrandom against a fake driver: this program defines open, its fortified
// and 64-bit forms, ioctl and close, answers them for the device node and
// passes every other path and descriptor on to the C library.
// kel-test-libs: kelvra_hwseed_core
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "hwseed/hwseed.h"

namespace fake {

struct Request {
  unsigned long number;
  unsigned char record[16];  // the raw bytes the driver was handed
  uint64_t destination;
  uint64_t length;
};

struct Driver {
  bool absent = false;
  int failAt = 0;  // 1-based request that fails; 0: none
  int failResult = -1;
  int opens = 0, closes = 0, openFlags = -1;
  int fd = -1;  // a real descriptor of /dev/null stands for the node
  std::vector<Request> requests;
};
Driver driver;

// What the fake driver writes at byte i of the caller's buffer.
unsigned char pattern(uint64_t address) { return static_cast<unsigned char>(address * 131u + 7u); }

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int openNode(int flags) {
  ++driver.opens;
  driver.openFlags = flags;
  if (driver.absent) {
    errno = ENOENT;
    return -1;
  }
  driver.fd = next<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDONLY);
  return driver.fd;
}

bool isNode(const char* path) { return path != nullptr && strcmp(path, KEL_HWSEED_DEVICE) == 0; }

mode_t modeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace fake

extern "C" {

int open(const char* path, int flags, ...) {
  if (fake::isNode(path)) return fake::openNode(flags);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = fake::modeOf(flags, ap);
  va_end(ap);
  return fake::next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  if (fake::isNode(path)) return fake::openNode(flags);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = fake::modeOf(flags, ap);
  va_end(ap);
  return fake::next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (fake::isNode(path)) return fake::openNode(flags);
  return fake::next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (fake::isNode(path)) return fake::openNode(flags);
  return fake::next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int ioctl(int fd, unsigned long number, ...) {
  va_list ap;
  va_start(ap, number);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (fd != fake::driver.fd || fd < 0) {
    return fake::next<int (*)(int, unsigned long, ...)>("ioctl")(fd, number, arg);
  }
  fake::Request r{};
  r.number = number;
  memcpy(r.record, arg, sizeof(r.record));
  for (int i = 7; i >= 0; --i) r.destination = (r.destination << 8) | r.record[i];
  for (int i = 15; i >= 8; --i) r.length = (r.length << 8) | r.record[i];
  fake::driver.requests.push_back(r);
  if (static_cast<int>(fake::driver.requests.size()) == fake::driver.failAt) {
    errno = EIO;
    return fake::driver.failResult;
  }
  unsigned char* dst = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(r.destination));
  for (uint64_t i = 0; i < r.length; ++i) dst[i] = fake::pattern(r.destination + i);
  return 0;
}

int close(int fd) {
  if (fd >= 0 && fd == fake::driver.fd) {
    ++fake::driver.closes;
    fake::driver.fd = -1;
  }
  return fake::next<int (*)(int)>("close")(fd);
}

}  // extern "C"

namespace {

constexpr unsigned char kUntouched = 0xEE;

class HwRandom : public ::testing::Test {
 protected:
  void SetUp() override { fake::driver = fake::Driver(); }
  // A buffer with a guard on each side, all of it pre-filled.
  std::vector<unsigned char> area = std::vector<unsigned char>(16 + 1024 + 16, kUntouched);
  unsigned char* buf = area.data() + 16;
  uint64_t offsetOf(const fake::Request& r) const {
    return r.destination - static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf));
  }
  bool filled(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (buf[i] != fake::pattern(reinterpret_cast<uintptr_t>(buf + i))) return false;
    }
    return true;
  }
  bool untouched(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (buf[i] != kUntouched) return false;
    }
    return true;
  }
};

struct ChunkCase {
  size_t length;
  std::vector<std::pair<uint64_t, uint64_t>> requests;  // offset, length
};

TEST_F(HwRandom, SplitsIntoChunksOfAtMost256) {
  const ChunkCase cases[] = {
      {0, {}},                                   // opens and closes, asks nothing
      {1, {{0, 1}}},
      {255, {{0, 255}}},
      {256, {{0, 256}}},                         // exactly one request
      {257, {{0, 256}, {256, 1}}},
      {600, {{0, 256}, {256, 256}, {512, 88}}},  // the last chunk is the rest
      {1024, {{0, 256}, {256, 256}, {512, 256}, {768, 256}}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    std::fill(area.begin(), area.end(), kUntouched);
    ASSERT_EQ(0, read_hwrandom(buf, c.length));
    EXPECT_EQ(1, fake::driver.opens);
    EXPECT_EQ(O_RDONLY, fake::driver.openFlags & O_ACCMODE);
    EXPECT_EQ(0, fake::driver.openFlags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC));
    EXPECT_EQ(1, fake::driver.closes);
    ASSERT_EQ(c.requests.size(), fake::driver.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(c.requests[i].first, offsetOf(fake::driver.requests[i])) << "request " << i;
      EXPECT_EQ(c.requests[i].second, fake::driver.requests[i].length) << "request " << i;
    }
    EXPECT_TRUE(filled(0, c.length));
    EXPECT_TRUE(untouched(c.length, 1024 + 16));
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 16,
                            [](unsigned char b) { return b == kUntouched; }));
  }
}

// The request number and record are what the driver decodes: the kernel's own
// macro computes the number, and the record is two little-endian 64-bit fields.
TEST_F(HwRandom, RequestNumberAndRecordLayout) {
  struct Record16 {
    unsigned char bytes[16];
  };
  ASSERT_EQ(0, read_hwrandom(buf, 300));
  ASSERT_EQ(2u, fake::driver.requests.size());
  for (const fake::Request& r : fake::driver.requests) {
    EXPECT_EQ(static_cast<unsigned long>(_IOWR('t', 0xFF, Record16)), r.number);
    EXPECT_EQ(0xC01074FFul, r.number);
    EXPECT_EQ(16u, _IOC_SIZE(r.number));
  }
  const fake::Request& second = fake::driver.requests[1];
  uintptr_t address = reinterpret_cast<uintptr_t>(buf + 256);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(static_cast<uint64_t>(address) >> (8 * i)),
              second.record[i]);
  }
  const unsigned char length44[8] = {44, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(length44, second.record + 8, 8));
}

TEST_F(HwRandom, FailingRequestStopsAndIsReturned) {
  struct FailCase {
    int failAt;
    int result;
  };
  for (FailCase c : {FailCase{2, -1}, FailCase{1, -1}, FailCase{3, 5}}) {
    SCOPED_TRACE(c.failAt);
    SetUp();
    std::fill(area.begin(), area.end(), kUntouched);
    fake::driver.failAt = c.failAt;
    fake::driver.failResult = c.result;
    errno = 0;
    EXPECT_EQ(c.result, read_hwrandom(buf, 600));
    if (c.result == -1) {
      EXPECT_EQ(EIO, errno);  // the request's errno survives the close
    }
    EXPECT_EQ(static_cast<size_t>(c.failAt), fake::driver.requests.size());  // none after it
    EXPECT_EQ(1, fake::driver.closes);
    size_t failStart = static_cast<size_t>(c.failAt - 1) * 256;
    EXPECT_TRUE(filled(0, failStart));
    EXPECT_TRUE(untouched(failStart, 1024));
  }
}

TEST_F(HwRandom, AbsentNodeReturnsMinusOneAndWritesNothing) {
  fake::driver.absent = true;
  EXPECT_EQ(-1, read_hwrandom(buf, 600));
  EXPECT_EQ(1, fake::driver.opens);
  EXPECT_TRUE(fake::driver.requests.empty());
  EXPECT_EQ(0, fake::driver.closes);
  EXPECT_TRUE(untouched(0, 1024));
}

TEST_F(HwRandom, NullBufferIsRefusedBeforeTheNodeIsOpened) {
  errno = 0;
  EXPECT_EQ(-1, read_hwrandom(nullptr, 16));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, fake::driver.opens);
  // Nothing to write: a null buffer of length 0 is fine.
  EXPECT_EQ(0, read_hwrandom(nullptr, 0));
  EXPECT_EQ(1, fake::driver.closes);
}

// Other paths and descriptors still reach the C library.
TEST_F(HwRandom, OtherFilesPassThrough) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, close(fd));
  EXPECT_EQ(0, fake::driver.opens);
}

}  // namespace

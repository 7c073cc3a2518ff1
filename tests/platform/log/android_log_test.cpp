// The Android log stand-in: what each entry point records, and one record for
// every thread of the process.
// kel-test-labels: threads
// kel-test-libs: kel_android_log
#include <android/log.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log_record.h"

namespace {

class AndroidLog : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_log::clear();
    kel_log::setQuiet(true);
  }
  void TearDown() override { kel_log::setQuiet(false); }
};

int viaVprint(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

TEST_F(AndroidLog, EachEntryPointRecordsPriorityTagAndText) {
  EXPECT_GT(__android_log_print(ANDROID_LOG_ERROR, "Kelvra_VC3", "init failed: 0x%08x", 0x80000004u), 0);
  EXPECT_GT(__android_log_write(ANDROID_LOG_DEBUG, "tag2", "plain text\n"), 0);
  EXPECT_GT(viaVprint(ANDROID_LOG_INFO, nullptr, "%s=%d", "width", -12), 0);
  EXPECT_GT(__android_log_write(ANDROID_LOG_WARN, "t", nullptr), 0);
  const std::vector<kel_log::Entry> log = kel_log::entries();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ(6, log[0].priority);
  EXPECT_EQ("Kelvra_VC3", log[0].tag);
  EXPECT_EQ("init failed: 0x80000004", log[0].text);
  EXPECT_EQ(3, log[1].priority);
  EXPECT_EQ("plain text", log[1].text);  // the line's newline is not part of it
  EXPECT_EQ(4, log[2].priority);
  EXPECT_EQ(kel_log::kDefaultTag, log[2].tag);  // a null tag
  EXPECT_EQ("width=-12", log[2].text);
  EXPECT_EQ("", log[3].text);
  kel_log::clear();
  EXPECT_TRUE(kel_log::entries().empty());
}

TEST_F(AndroidLog, LongMessagesAreKeptWhole) {
  std::string big(5000, 'x');
  __android_log_print(ANDROID_LOG_INFO, "t", "%s|%s", big.c_str(), "end");
  ASSERT_EQ(1u, kel_log::entries().size());
  EXPECT_EQ(big + "|end", kel_log::entries()[0].text);
}

TEST_F(AndroidLog, ThreadsShareOneRecord) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) __android_log_print(ANDROID_LOG_DEBUG, "w", "%d:%d", t, i);
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> seen;
  for (const kel_log::Entry& e : kel_log::entries()) seen.insert(e.text);
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
}

TEST_F(AndroidLog, AssertLogsAndAborts) {
  kel_log::setQuiet(false);  // the message must reach stderr before the abort
  EXPECT_DEATH(__android_log_assert("x > 0", "t", "bad x %d", -1), "F/t: bad x -1");
}

}  // namespace

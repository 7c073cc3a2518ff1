// Coverage, reference choice, merge order and the debug text: the worked
// examples as tables, the exact text of a three-frame merge, and a text cut
// at every buffer size.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/merger/frame_intake.h"
#include "engine/merger/merge_order.h"
#include "merger_test_util.h"

namespace {

class MergeOrder : public kel_test::MergerFixture {
 protected:
  // A null params pointer is passed, and start must return 0.
  void start(int32_t w, int32_t h, int32_t n) {
    ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), w, h, n, nullptr));
  }
  // The transform is a row-major 3x3 matrix. m[2] and m[5] hold the translation, so this gives a
  // pure shift of (dx, dy).
  void shift(int i, double dx, double dy) {
    kel_vc_Transform_setIdentity(&m_->transform[i]);
    m_->transform[i].m[2] = dx, m_->transform[i].m[5] = dy;
  }
  // Both arrays start at -1, so an entry getOrder does not write stays visible as -1.
  std::vector<int32_t> order(std::vector<int32_t>* scores = nullptr) {
    std::vector<int32_t> o(m_->frameCount, -1), s(m_->frameCount, -1);
    EXPECT_EQ(0u, kel_vc_StillMerger_getOrder(m_.get(), o.data(), s.data()));
    if (scores) *scores = s;
    return o;
  }
  // 16 guard bytes of '#' follow the stated capacity and must survive the call. The string is read
  // up to the first NUL, so formatDebugInfo must end its text with a terminator inside the
  // capacity.
  std::string text(size_t capacity = KEL_VC_STILL_MERGER_DEBUG_TEXT_BYTES) {
    std::vector<char> b(capacity + 16, '#');
    EXPECT_EQ(0u, kel_vc_StillMerger_formatDebugInfo(m_.get(), b.data(), capacity));
    for (size_t i = capacity; i < b.size(); ++i) EXPECT_EQ('#', b[i]) << "written past the buffer at " << i;
    return std::string(b.data());
  }
};

// On 500x500, a +10 shift leaves a 490x500 rectangle, exactly 98 %. A (-20, +30) shift leaves
// 480x470, about 90.2 %. The rectangle reads as x0, y0, x1, y1.
TEST_F(MergeOrder, CoverageOfATransformByItsInnerRectangle) {
  start(500, 500, 2);
  struct Case {
    const char* name;
    double dx, dy;
    int32_t percent;
    int32_t pass;
    int32_t rect[4];
  } cases[] = {
      {"identity at 100 %", 0, 0, 100, 1, {0, 0, 500, 500}},
      {"(+10, 0) at 98 %, exactly the limit", 10, 0, 98, 1, {0, 0, 490, 500}},
      {"(+10, 0) at 99 %", 10, 0, 99, 0, {0, 0, 490, 500}},
      {"(-20, +30) at 90 %", -20, 30, 90, 1, {20, 0, 500, 470}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_->params.coveragePercent = c.percent;
    shift(1, c.dx, c.dy);
    int32_t rect[4];
    EXPECT_EQ(c.pass, kel_vc_StillMerger_checkCoverage(m_.get(), rect, &m_->transform[1]));
    EXPECT_EQ(std::vector<int32_t>(c.rect, c.rect + 4), std::vector<int32_t>(rect, rect + 4));
  }
  // A singular transform maps the base onto no area of the frame.
  m_->params.coveragePercent = 10;
  kel_vc_Transform flat = {};
  // Rows (1 1 0), (1 1 0), (0 0 1) have determinant 0, so the frame collapses onto a line. It
  // fails even at 10 %, and a null rectangle is accepted.
  flat.m[0] = 1, flat.m[1] = 1, flat.m[3] = 1, flat.m[4] = 1, flat.m[8] = 1;
  EXPECT_EQ(0, kel_vc_StillMerger_checkCoverage(m_.get(), nullptr, &flat));
}

// A nonzero frame code or too little coverage makes a frame unusable. Unusable frames go last with
// order score 0. Usable frames sort by score, ties by index, and the reference is the first of
// them. A usable -5 still follows the 0 of unusable frame 2. With none usable, the order is by
// index and the reference is 0.
TEST_F(MergeOrder, ReferenceChoiceAndOrderFollowUsableScores) {
  struct Case {
    const char* name;
    std::vector<int32_t> score;
    std::vector<int32_t> code;
    int badCoverage;  // frame whose transform covers too little, or -1
    int32_t reference;
    std::vector<int32_t> order, orderScore;
  } cases[] = {
      {"all equal", {7, 7, 7, 7}, {0, 0, 0, 0}, -1, 0, {0, 1, 2, 3}, {7, 7, 7, 7}},
      {"best frame failed", {5, 6, 9, 12}, {0, 0, 0, 4}, -1, 2, {2, 1, 0, 3}, {9, 6, 5, 0}},
      {"best frame off the base", {5, 20, 9, 1}, {0, 0, 0, 0}, 1, 2, {2, 0, 3, 1}, {9, 5, 1, 0}},
      {"50, 80, 80", {50, 80, 80}, {0, 0, 0}, -1, 1, {1, 2, 0}, {80, 80, 50}},
      {"-5 after the unusable", {10, -5, 7, 0}, {0, 0, 1, 0}, -1, 0, {0, 2, 3, 1}, {10, 0, 0, -5}},
      {"none usable", {3, 9, 4}, {1, 8, 1}, -1, 0, {0, 1, 2}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(400, 300, static_cast<int32_t>(c.score.size()));
    for (size_t i = 0; i < c.score.size(); ++i) m_->score[i] = c.score[i], m_->frameCode[i] = c.code[i];
    // A shift of 200 on a 400-wide frame leaves half of the base covered.
    if (c.badCoverage >= 0) shift(c.badCoverage, 200, 0);
    int32_t ref = -1;
    EXPECT_EQ(0u, kel_vc_StillMerger_chooseReference(m_.get(), &ref));
    EXPECT_EQ(c.reference, ref);
    std::vector<int32_t> s;
    EXPECT_EQ(c.order, order(&s));
    EXPECT_EQ(c.orderScore, s);
  }
  // Under failAfter(1, 0), getOrder must report no memory and write nothing into the order.
  kel_com_MemTesting_failAfter(1, 0);
  int32_t untouched[3] = {-1, -1, -1};
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_StillMerger_getOrder(m_.get(), untouched, nullptr));
  EXPECT_EQ(-1, untouched[0]);
}

TEST_F(MergeOrder, FrameTransformQuery) {
  start(400, 300, 3);
  const kel_vc_Transform* t = nullptr;
  // Index -1 names the last frame, here transform 2.
  EXPECT_EQ(0u, kel_vc_StillMerger_getFrameTransform(m_.get(), &t, -1));
  EXPECT_EQ(&m_->transform[2], t);
  m_->excluded[1] = 1;
  // An excluded frame yields a null transform and merge code 1.
  EXPECT_EQ(0u, kel_vc_StillMerger_getFrameTransform(m_.get(), &t, 1));
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(1, m_->mergeCode[1]);
  // Index 3 is past the three frames, so the call fails and still clears the output pointer.
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_StillMerger_getFrameTransform(m_.get(), &t, 3));
  EXPECT_EQ(nullptr, t);
}

TEST_F(MergeOrder, DebugTextOfAThreeFrameMerge) {
  start(640, 480, 3);
  m_->score[0] = 100, m_->score[1] = 90, m_->score[2] = 80;
  m_->mergeCount = 3, m_->mergedCount = 3;
  // DX and DY print the shift times 32768: -3 becomes -98304 and 1 becomes 32768.
  shift(1, -3, 1);
  m_->ghostValue[0] = 77;  // the first entry never shows its ghost value
  EXPECT_EQ(
      "KELVRA STEADYBOX4 DEBUGINFO NUM:3  MERGE_NUM:3  VALID_NUM:3  ORDER:  0  1  2  | 0:  FCODE:0  DX:0  DY:0 "
      " | 1:  FCODE:0  DX:-98304  DY:32768  GHOST:0  | 2:  FCODE:0  DX:0  DY:0  GHOST:0 ",
      text());
  m_->mergeCount = 0;
  // With merge count 0 the text ends after "ORDER: " and lists no frame entries.
  EXPECT_EQ("KELVRA STEADYBOX4 DEBUGINFO NUM:3  MERGE_NUM:0  VALID_NUM:3  ORDER: ", text());
  // A merge count past the frames lists only the frames the order holds.
  m_->mergeCount = 40;
  const std::string t = text();
  EXPECT_NE(std::string::npos, t.find("MERGE_NUM:40 "));
  EXPECT_EQ(std::string::npos, t.find("| 3:"));
  EXPECT_NE(std::string::npos, t.find("| 2:"));
}

TEST_F(MergeOrder, LongestTextFitsAndASmallerBufferGetsItsStart) {
  start(640, 480, 32);
  m_->mergeCount = 32, m_->mergedCount = INT32_MIN;
  for (int i = 0; i < 32; ++i) {
    m_->frameCode[i] = INT32_MIN, m_->score[i] = 1000 - i;
    m_->ghostValue[i] = INT32_MIN;
    // -65536 * 32768 = -2^31, the smallest int32, so every field takes its longest printed form.
    shift(i, -65536.0, -65536.0);  // DX and DY of -2147483648
  }
  const std::string full = text();
  EXPECT_NE(std::string::npos, full.find(" FCODE:-2147483648  DX:-2147483648  DY:-2147483648  GHOST:-2147483648 "));
  // Every number reaches 11 characters but the frame count, the merge count
  // and the frame indices (0..31: 54 digits, twice).
  EXPECT_EQ(static_cast<size_t>(KEL_VC_STILL_MERGER_DEBUG_TEXT_BYTES - 1 - 9 - 9 - 2 * (32 * 11 - 54)), full.size());
  // Capacities 1, 98, 195 and so on up to the full length plus one each give the first capacity -
  // 1 characters, with room kept for the terminator.
  for (size_t capacity = 1; capacity <= full.size() + 1; capacity += 97) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(full.substr(0, capacity - 1), text(capacity));
  }
  EXPECT_EQ(full.substr(0, 99), text(100));
  // A null buffer is refused even when a capacity is given.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_formatDebugInfo(m_.get(), nullptr, 100));
}

}  // namespace

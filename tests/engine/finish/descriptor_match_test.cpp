// Descriptor matchers: planted matches among distractors against a brute-force
// model of the mutual test written from the rules, the ratio and absolute
// gates at their edges, the share of each list taken, records outside their
// frames, and the failures of the grid matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/finish/descriptor_match.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

struct List {
  kel_vc_MatchDescriptorList l;
  explicit List(int n) {
    kel_vc_MatchDescriptorList_init(&l, nullptr);
    EXPECT_EQ(KEL_COM_OK, kel_vc_MatchDescriptorList_create(&l, n));
  }
  ~List() { kel_vc_MatchDescriptorList_destroy(&l); }
  kel_vc_MatchDescriptor& operator[](int i) { return l.items[i]; }
  int size() const { return l.count; }
};

kel_vc_Transform Homography() {
  // A mild perspective: 2 to 3 pixels of change across a 320 x 240 frame.
  return kel_vc_Transform{{1.01, 0.02, 14.0, -0.015, 0.99, -9.0, 2e-5, -1e-5, 1.0}, {0, 0, 0}};
}

void Map(const kel_vc_Transform& h, double x, double y, double* u, double* v) {
  const double w = h.m[6] * x + h.m[7] * y + h.m[8];
  *u = (h.m[0] * x + h.m[1] * y + h.m[2]) / w;
  *v = (h.m[3] * x + h.m[4] * y + h.m[5]) / w;
}

int Dist(const kel_vc_MatchDescriptor& a, const kel_vc_MatchDescriptor& b, int step) {
  int s = 0;
  for (int k = 0; k < 256; k += step) s += std::abs(int(a.descriptor[k]) - int(b.descriptor[k]));
  return s;
}

bool Gates(const kel_vc_MatchDescriptor& a, const kel_vc_MatchDescriptor& b) {
  return std::abs(a.orientation - b.orientation) <= 32 && !(a.scale * 0.5 > b.scale || b.scale * 0.5 > a.scale);
}

// The mutual test as the rules state it, over full distances and long ratios.
Pairs BruteForceMutual(List& A, List& B, int percent, const kel_vc_Transform* h) {
  Pairs out;
  const int na = A.size() * percent / 100, nb = B.size() * percent / 100;
  for (int i = 0; i < na; ++i) {
    long best = 0x40000000, second = 0x40000000;
    int bi = -1;
    for (int j = 0; j < nb; ++j) {
      if (h != nullptr) {
        double u, v;
        Map(*h, A[i].x, A[i].y, &u, &v);
        if ((B[j].x - u) * (B[j].x - u) + (B[j].y - v) * (B[j].y - v) > 900) continue;
      }
      if (!Gates(A[i], B[j])) continue;
      const long d = Dist(A[i], B[j], 2);
      if (d < best) second = best, best = d, bi = j;
      else if (d < second) second = d;
    }
    if (bi < 0 || best > 0x4000 || 100 * best > 90 * second) continue;
    long rb = 0x40000000, rs = 0x40000000;
    int ri = -1;
    for (int j = 0; j < na; ++j) {
      if (!Gates(B[bi], A[j])) continue;
      const long d = Dist(B[bi], A[j], 1);
      if (d < rb) rs = rb, rb = d, ri = j;
      else if (d < rs) rs = d;
    }
    if (ri == i && 100 * rb <= 90 * rs) out.push_back({i, bi});
  }
  return out;
}

Pairs RunMutual(List& A, List& B, int percent, const kel_vc_Transform* h) {
  std::vector<kel_vc_MatchPair> pairs(A.size() + 1);
  int32_t n = -1;
  EXPECT_EQ(KEL_COM_OK, kel_vc_Matcher_matchMutual(nullptr, nullptr, pairs.data(), &n, &A.l, &B.l, percent, h));
  Pairs out;
  for (int k = 0; k < n; ++k) out.push_back({pairs[k].first, pairs[k].second});
  return out;
}

Pairs RunGrid(List& A, List& B, const kel_vc_Transform* h, int d, int w = 320, int hgt = 240,
              kel_com_Status expected = KEL_COM_OK) {
  std::vector<kel_vc_MatchPair> pairs(A.size() + 1);
  int32_t n = -1;
  EXPECT_EQ(expected, kel_vc_Matcher_matchGrid(nullptr, nullptr, pairs.data(), &n, &A.l, w, hgt, &B.l, w, hgt, h, d));
  Pairs out;
  for (int k = 0; k < n; ++k) out.push_back({pairs[k].first, pairs[k].second});
  return out;
}

// Random records over a 320 x 240 frame; the second set holds, in shuffled
// order, a noisy copy of every planted first record moved by the homography
// plus distractors. planted[i] is the second-set index of first record i.
struct Scene {
  List A, B;
  std::vector<int> planted;
  Scene(int n, int distractors, uint32_t seed, const kel_vc_Transform& h) : A(n), B(n + distractors), planted(n) {
    std::mt19937 g(seed);
    std::vector<int> order(B.size());
    for (int k = 0; k < B.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), g);
    auto fill = [&](kel_vc_MatchDescriptor& r) {
      r.x = 4 + g() % 312, r.y = 4 + g() % 232;
      for (uint8_t& b : r.descriptor) b = static_cast<uint8_t>(g());
      r.orientation = static_cast<int>(g() % 64), r.scale = 8 + g() % 8;
      r.reserved = static_cast<int>(g());
    };
    for (int i = 0; i < n; ++i) {
      fill(A[i]);
      kel_vc_MatchDescriptor& b = B[order[i]];
      b = A[i];
      double u, v;
      Map(h, A[i].x, A[i].y, &u, &v);
      b.x = static_cast<int>(u + 0.5) + static_cast<int>(g() % 3) - 1;
      b.y = static_cast<int>(v + 0.5) + static_cast<int>(g() % 3) - 1;
      for (uint8_t& c : b.descriptor) c = static_cast<uint8_t>(std::clamp(int(c) + int(g() % 9) - 4, 0, 255));
      b.orientation += static_cast<int>(g() % 7) - 3;
      planted[i] = order[i];
    }
    for (int k = n; k < B.size(); ++k) fill(B[order[k]]);
  }
  Pairs all() const {
    Pairs p;
    for (int i = 0; i < static_cast<int>(planted.size()); ++i) p.push_back({i, planted[i]});
    return p;
  }
};

TEST(DescriptorMatch, PlantedMatchesAmongDistractors) {
  const kel_vc_Transform h = Homography();
  Scene s(120, 200, 7, h);
  EXPECT_EQ(s.all(), RunMutual(s.A, s.B, 100, &h));
  EXPECT_EQ(s.all(), RunGrid(s.A, s.B, &h, 32));
  EXPECT_EQ(s.all(), RunGrid(s.A, s.B, &h, 16));
}

// Records that each gate or the reverse search turns away, and the brute-force
// model of the mutual test agreeing pair for pair.
TEST(DescriptorMatch, MutualAgreesWithBruteForce) {
  const kel_vc_Transform h = Homography();
  Scene s(80, 120, 21, h);
  std::mt19937 g(3);
  for (int i = 0; i < 80; i += 8) s.B[s.planted[i]].x += 40;                   // beyond 30 pixels
  for (int i = 1; i < 80; i += 8) s.B[s.planted[i]].orientation += 40;         // turned too far
  for (int i = 2; i < 80; i += 8) s.B[s.planted[i]].scale = s.A[i].scale * 3;  // scale more than doubled
  for (int i = 3; i < 80; i += 8) {
    // A second first-set record matches the even bytes as well and the odd
    // bytes better: the reverse search ends there.
    s.A[i + 1] = s.A[i];
    for (int k = 1; k < 256; k += 2) s.A[i + 1].descriptor[k] = s.B[s.planted[i]].descriptor[k];
    for (int k = 1; k < 256; k += 2) s.A[i].descriptor[k] ^= 0x55;
  }
  std::vector<int> spare;  // distractor slots of the second list
  for (int j = 0; j < s.B.size(); ++j)
    if (std::find(s.planted.begin(), s.planted.end(), j) == s.planted.end()) spare.push_back(j);
  for (int i = 5, k = 0; i < 80; i += 8) s.B[spare[k++]] = s.B[s.planted[i]];  // an equal twin
  for (int percent : {100, 60, 35}) {
    const Pairs expected = BruteForceMutual(s.A, s.B, percent, &h);
    EXPECT_EQ(expected, RunMutual(s.A, s.B, percent, &h)) << percent;
    EXPECT_GT(expected.size(), 0u);
  }
  EXPECT_EQ(BruteForceMutual(s.A, s.B, 100, nullptr), RunMutual(s.A, s.B, 100, nullptr));
  const Pairs kept = RunMutual(s.A, s.B, 100, &h);
  for (int i = 0; i < 80; i += 8) {
    for (int j : {i, i + 1, i + 2, i + 5})  // the gates and the twin turn these away
      EXPECT_EQ(0, std::count(kept.begin(), kept.end(), std::make_pair(j, s.planted[j]))) << j;
    EXPECT_EQ(1, std::count(kept.begin(), kept.end(), std::make_pair(i + 6, s.planted[i + 6]))) << i + 6;
  }
  for (int i = 3; i < 80; i += 8) {
    EXPECT_EQ(0, std::count(kept.begin(), kept.end(), std::make_pair(i, s.planted[i])));
    EXPECT_EQ(1, std::count(kept.begin(), kept.end(), std::make_pair(i + 1, s.planted[i])));
  }
}

// Lists of identical records (first i equals second i), distance 0 apart.
void Identical(List& A, List& B, uint32_t seed) {
  std::mt19937 g(seed);
  for (int i = 0; i < A.size(); ++i) {
    A[i].x = 10 + 30 * i, A[i].y = 20, A[i].scale = 4;
    for (uint8_t& b : A[i].descriptor) b = static_cast<uint8_t>(g());
    B[i] = A[i];
  }
}

TEST(DescriptorMatch, ShareOfTheListsTaken) {
  struct Case {
    const char* why;
    int percent;
    int pairs;
  } cases[] = {
      {"7 x 50 / 100 = 3 records of each list", 50, 3},
      {"7 x 14 = 98 < 100: none", 14, 0},
      {"7 x 15 / 100 = 1", 15, 1},
      {"above 100 reads no further than the lists", 250, 7},
      {"negative: none", -40, 0},
  };
  for (const Case& c : cases) {
    List A(7), B(7);
    Identical(A, B, 9);
    Pairs expected;
    for (int i = 0; i < c.pairs; ++i) expected.push_back({i, i});
    EXPECT_EQ(expected, RunMutual(A, B, c.percent, nullptr)) << c.why;
  }
}

TEST(DescriptorMatch, AbsoluteAndRatioGates) {
  // One record each way, so that the second best stays at its start value
  // 0x40000000 (100 times it leaves 32 bits). The even bytes differ by
  // 128 each: 0x4000 in all, plus `extra` on one byte.
  struct Case {
    const char* why;
    int extra;
    bool twin;       // a second, equal candidate in the second list
    int twinOffset;  // added to every byte of both candidates
    int mutual, grid;
  } cases[] = {
      {"best 0x4000 passes", 0, false, 0, 1, 1},
      {"best 0x4001 fails the absolute gate", 1, false, 0, 0, 1},
      {"equal best and second above 0: no pair", 0, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    List A(1), B(c.twin ? 2 : 1);
    A[0].x = A[0].y = 50, A[0].scale = 4;
    for (int k = 0; k < 256; ++k) A[0].descriptor[k] = 0;
    for (int j = 0; j < B.size(); ++j) {
      B[j] = A[0];
      for (int k = 0; k < 256; k += 2) B[j].descriptor[k] = 128;
      B[j].descriptor[0] = static_cast<uint8_t>(128 + c.extra);
    }
    EXPECT_EQ(c.mutual, static_cast<int>(RunMutual(A, B, 100, nullptr).size())) << c.why;
    EXPECT_EQ(c.grid, static_cast<int>(RunGrid(A, B, nullptr, 32).size())) << c.why;
  }
  // Two candidates at distance 0 pass the ratio (0 <= 0) in both matchers.
  List A(1), B(2);
  A[0].x = A[0].y = 50, A[0].scale = 4;
  B[0] = B[1] = A[0];
  EXPECT_EQ((Pairs{{0, 0}}), RunMutual(A, B, 100, nullptr));
  EXPECT_EQ((Pairs{{0, 0}}), RunGrid(A, B, nullptr, 32));
}

TEST(DescriptorMatch, GridRecordsOutsideTheirFrames) {
  // Records left of, above, right of and below the frame fall into the edge
  // cells and still find each other; nothing is read outside the grid.
  List A(4), B(4);
  Identical(A, B, 5);
  const int xy[4][2] = {{-20, 100}, {150, -7}, {420, 60}, {60, 900}};
  for (int i = 0; i < 4; ++i) A[i].x = B[i].x = xy[i][0], A[i].y = B[i].y = xy[i][1];
  EXPECT_EQ((Pairs{{0, 0}, {1, 1}, {2, 2}, {3, 3}}), RunGrid(A, B, nullptr, 32));
  // Predictions far outside search the edge cells (whatever they pair).
  const kel_vc_Transform far = {{1, 0, 5000, 0, 1, -5000, 0, 0, 1}, {0, 0, 0}};
  RunGrid(A, B, &far, 32);
}

TEST(DescriptorMatch, GridFailures) {
  List A(3), B(3);
  Identical(A, B, 2);
  const kel_vc_Transform singular = {{1, 2, 0, 2, 4, 0, 0, 0, 1}, {0, 0, 0}};
  EXPECT_EQ(Pairs{}, RunGrid(A, B, &singular, 32, 320, 240, KEL_COM_ERROR_FAILED));
  EXPECT_EQ(Pairs{}, RunGrid(A, B, nullptr, 0, 320, 240, KEL_COM_ERROR_BAD_ARGUMENT));
  EXPECT_EQ(Pairs{}, RunGrid(A, B, nullptr, 32, -1, 240, KEL_COM_ERROR_BAD_ARGUMENT));
  // Each allocation in turn: grid images (their status) and index arrays.
  for (int n = 1;; ++n) {
    std::vector<kel_vc_MatchPair> pairs(3);
    int32_t count = -1;
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st =
        kel_vc_Matcher_matchGrid(nullptr, nullptr, pairs.data(), &count, &A.l, 320, 240, &B.l, 320, 240, nullptr, 32);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) {
      EXPECT_EQ(3, count);
      EXPECT_GT(n, 4);
      break;
    }
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << n;
    EXPECT_EQ(0, count) << n;
  }
  int32_t count = 5;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Matcher_matchMutual(nullptr, nullptr, nullptr, &count, &A.l, &B.l, 100, nullptr));
  EXPECT_EQ(0, count);
}

}  // namespace

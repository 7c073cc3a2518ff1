// The memory context's name registry.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/mem.h"

namespace {

uint32_t djb2xor(const char* s) {
  uint32_t h = 5381;
  for (; *s; ++s) h = (h * 33u) ^ static_cast<unsigned char>(*s);
  return h;
}

kel_com_RegistryNode* parentOf(const kel_com_RegistryNode* n) {
  return reinterpret_cast<kel_com_RegistryNode*>(n->parentLink & ~uintptr_t(3));
}

// Checks one subtree: parent links, order by (signed hash, unsigned bytes),
// stored hashes, and balance bits equal to the true height difference, which
// must stay within one. Returns the height.
int checkSubtree(const kel_com_RegistryNode* n, const kel_com_RegistryNode* parent, std::vector<const kel_com_RegistryNode*>* inOrder) {
  if (n == nullptr) return 0;
  EXPECT_EQ(parent, parentOf(n));
  EXPECT_EQ(static_cast<int32_t>(djb2xor(n->name)), n->hash) << n->name;
  int hl = checkSubtree(n->left, n, inOrder);
  inOrder->push_back(n);
  int hr = checkSubtree(n->right, n, inOrder);
  int bits = static_cast<int>(n->parentLink & 3u);
  int expected = hr - hl;
  EXPECT_TRUE(expected >= -1 && expected <= 1) << "unbalanced at " << n->name;
  EXPECT_EQ(expected == 0 ? 0 : (expected > 0 ? 1 : 3), bits) << "balance bits at " << n->name;
  return 1 + (hl > hr ? hl : hr);
}

bool keyLess(const kel_com_RegistryNode* a, const kel_com_RegistryNode* b) {
  if (a->hash != b->hash) return a->hash < b->hash;
  return strcmp(a->name, b->name) < 0;  // strcmp compares as unsigned char
}

// Whole-context check; returns the number of names in the tree.
int checkRegistry(const kel_com_MemCtx& ctx) {
  std::vector<const kel_com_RegistryNode*> inOrder;
  checkSubtree(ctx.root, nullptr, &inOrder);
  for (size_t i = 1; i < inOrder.size(); ++i) EXPECT_TRUE(keyLess(inOrder[i - 1], inOrder[i]));
  std::set<const void*> seen(inOrder.begin(), inOrder.end());
  int freeCount = 0;
  for (const kel_com_RegistryNode* p = ctx.freeNodes; p && freeCount <= KEL_COM_MEMCTX_NODES; p = p->left, ++freeCount) {
    EXPECT_TRUE(p >= ctx.nodes && p < ctx.nodes + KEL_COM_MEMCTX_NODES);
    EXPECT_TRUE(seen.insert(p).second) << "node both free and in use";
  }
  EXPECT_EQ(KEL_COM_MEMCTX_NODES, static_cast<int>(inOrder.size()) + freeCount);
  return static_cast<int>(inOrder.size());
}

// Two different short names with equal hashes, found by search.
std::pair<std::string, std::string> collidingNames() {
  std::unordered_map<uint32_t, std::string> seen;
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const char* a = alphabet; *a; ++a)
    for (const char* b = alphabet; *b; ++b)
      for (const char* c = alphabet; *c; ++c)
        for (const char* d = alphabet; *d; ++d) {
          std::string s{*a, *b, *c, *d};
          auto [it, fresh] = seen.emplace(djb2xor(s.c_str()), s);
          if (!fresh) return {it->second, s};
        }
  return {};
}

}  // namespace

TEST(Registry, SixteenNamesFitTheSeventeenthIsRefused) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  static const char* names[17] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                  "j", "k", "l", "m", "n", "o", "p", "q"};
  int values[17];
  for (int i = 0; i < 16; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, names[i], &values[i]));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_MemCtx_setNamed(&ctx, names[16], &values[16]));
  EXPECT_EQ(nullptr, kel_com_MemCtx_getNamed(&ctx, "q", nullptr));
  // A registered name can still be changed while full.
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, "c", &values[16]));
  EXPECT_EQ(&values[16], kel_com_MemCtx_getNamed(&ctx, "c", nullptr));
  // Removing one makes room again.
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_removeNamed(&ctx, "h"));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, "q", &values[16]));
  EXPECT_EQ(16, checkRegistry(ctx));
  for (int i = 0; i < 17; ++i) {
    void* expect = (i == 7) ? nullptr : (i == 2 || i == 16) ? &values[16] : &values[i];
    EXPECT_EQ(expect, kel_com_MemCtx_getNamed(&ctx, names[i], nullptr)) << names[i];
  }
}

TEST(Registry, ArgumentsAndAbsentNames) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  int fallback;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_MemCtx_setNamed(&ctx, nullptr, &fallback));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_MemCtx_removeNamed(&ctx, nullptr));
  EXPECT_EQ(&fallback, kel_com_MemCtx_getNamed(&ctx, nullptr, &fallback));
  EXPECT_EQ(&fallback, kel_com_MemCtx_getNamed(&ctx, "absent", &fallback));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_removeNamed(&ctx, "absent"));
  // A NULL value is a value like any other; the empty name is a name.
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, "", nullptr));
  EXPECT_EQ(nullptr, kel_com_MemCtx_getNamed(&ctx, "", &fallback));
  EXPECT_EQ(1, checkRegistry(ctx));
}

TEST(Registry, NamesWithEqualHashesAreBothKept) {
  auto [first, second] = collidingNames();
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  ASSERT_EQ(djb2xor(first.c_str()), djb2xor(second.c_str()));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  int a, b;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, first.c_str(), &a));
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, second.c_str(), &b));
  EXPECT_EQ(&a, kel_com_MemCtx_getNamed(&ctx, first.c_str(), nullptr));
  EXPECT_EQ(&b, kel_com_MemCtx_getNamed(&ctx, second.c_str(), nullptr));
  EXPECT_EQ(2, checkRegistry(ctx));
  // Lookups compare the strings, not the pointers.
  std::string copy = second;
  EXPECT_EQ(&b, kel_com_MemCtx_getNamed(&ctx, copy.c_str(), nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_removeNamed(&ctx, first.c_str()));
  EXPECT_EQ(nullptr, kel_com_MemCtx_getNamed(&ctx, first.c_str(), nullptr));
  EXPECT_EQ(&b, kel_com_MemCtx_getNamed(&ctx, second.c_str(), nullptr));
  EXPECT_EQ(1, checkRegistry(ctx));
}

// Random sets and removes against a shadow map; the tree stays an ordered,
// balanced tree with correct balance bits after every step.
TEST(Registry, BalanceKeptUnderRandomChanges) {
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back("name" + std::to_string(i * 7919));
  pool.push_back("\xff\x01");  // bytes above 127 order as unsigned
  pool.push_back("\x01");
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    kel_com_MemCtx ctx;
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    std::map<std::string, void*> shadow;
    for (int step = 0; step < 400; ++step) {
      const std::string& name = pool[rng() % pool.size()];
      void* value = reinterpret_cast<void*>(uintptr_t(rng()) << 4);
      if (rng() % 3 != 0) {
        kel_com_Status s = kel_com_MemCtx_setNamed(&ctx, name.c_str(), value);
        if (shadow.count(name) || shadow.size() < KEL_COM_MEMCTX_NODES) {
          ASSERT_EQ(KEL_COM_OK, s);
          shadow[name] = value;
        } else {
          ASSERT_EQ(KEL_COM_ERROR_BAD_STATE, s);
        }
      } else {
        ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_removeNamed(&ctx, name.c_str()));
        shadow.erase(name);
      }
      ASSERT_EQ(static_cast<int>(shadow.size()), checkRegistry(ctx)) << "seed " << seed << " step " << step;
      if (HasFailure()) return;
    }
    for (const std::string& name : pool) {
      auto it = shadow.find(name);
      EXPECT_EQ(it == shadow.end() ? nullptr : it->second, kel_com_MemCtx_getNamed(&ctx, name.c_str(), nullptr));
    }
  }
}

TEST(Registry, AscendingInsertionsRotate) {
  // Keys inserted in tree order would make a list without rotations; sixteen
  // nodes in a balanced tree are at most five levels deep.
  std::vector<std::string> names;
  for (int i = 0; i < 60 && names.size() < 16; ++i) names.push_back("k" + std::to_string(i));
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int32_t ha = static_cast<int32_t>(djb2xor(a.c_str())), hb = static_cast<int32_t>(djb2xor(b.c_str()));
    return ha != hb ? ha < hb : a < b;
  });
  for (int pass = 0; pass < 2; ++pass) {
    kel_com_MemCtx ctx;
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    for (int i = 0; i < 16; ++i) {
      const std::string& n = pass == 0 ? names[i] : names[15 - i];
      ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_setNamed(&ctx, n.c_str(), nullptr));
    }
    std::vector<const kel_com_RegistryNode*> inOrder;
    EXPECT_LE(checkSubtree(ctx.root, nullptr, &inOrder), 5);
    // Removing from one end keeps rebalancing.
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_removeNamed(&ctx, names[i].c_str()));
      EXPECT_EQ(15 - i, checkRegistry(ctx));
    }
  }
}

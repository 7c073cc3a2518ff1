// The band and row-task paths of the whole-image primitives on real pools
// and schedulers: for heights 1 to 40 and 100 every row is done exactly once
// (accumulating and in-place operations would show a row done twice or not
// at all) and the bytes equal those made without a pool; a pool that refuses
// jobs and a scheduler that is not running lose no row.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <functional>

#include "common/image/arith.h"
#include "common/image/bitshift.h"
#include "common/image/blend.h"
#include "common/image/convert.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize_area.h"
#include "common/image/yuv420_ops.h"
#include "primitives_testing.h"

namespace {

using kel_prim_test::Pool;
using kel_prim_test::Scheduler;
using kel_prim_test::TestImage;

constexpr int U8 = 1, U16 = 3, I32 = 4, F32 = 5, NV12 = 48, NV21 = 49;

std::vector<int> heights() {
  std::vector<int> h;
  for (int i = 1; i <= 40; ++i) h.push_back(i);
  h.push_back(100);
  return h;
}

// Runs body(ops) once without workers and once per worker set-up, each on
// fresh images made by make(); the samples must agree.
struct Workers {
  const char* name;
  kel_com_ThreadPool* pool;
  kel_com_TaskScheduler* scheduler;
};

class PoolPaths : public testing::Test {
 protected:
  PoolPaths() : busy_(3), tiny_(1, 2), stopped_(2), sched_(3), idleSched_(nullptr) {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ThreadPool_stop(stopped_.get());
    idleSched_.reset(new kel_com_TaskScheduler);
    kel_com_TaskScheduler_init(idleSched_.get(), &ctx_);  // never started
    workers_ = {{"pool of 3", busy_.get(), sched_.get()},
                {"pool with a 2-job queue", tiny_.get(), sched_.get()},
                {"stopped pool, idle scheduler", stopped_.get(), idleSched_.get()}};
  }
  ~PoolPaths() override { kel_com_TaskScheduler_destroy(idleSched_.get()); }

  kel_com_ImageOps opsFor(const Workers* w) {
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, &ctx_);
    if (w) {
      ops.pool = w->pool;
      ops.scheduler = w->scheduler;
    }
    return ops;
  }

  // result(ops, h) runs the operation on fresh images of height h and
  // returns the destination's samples.
  void expectSameAsSerial(const char* what, const std::function<std::vector<uint8_t>(kel_com_ImageOps*, int)>& result) {
    for (int h : heights()) {
      kel_com_ImageOps serial = opsFor(nullptr);
      const std::vector<uint8_t> want = result(&serial, h);
      for (const Workers& w : workers_) {
        kel_com_ImageOps ops = opsFor(&w);
        ASSERT_EQ(want, result(&ops, h)) << what << ", height " << h << ", " << w.name;
      }
    }
  }

  kel_com_MemCtx ctx_;
  Pool busy_, tiny_, stopped_;
  Scheduler sched_;
  std::unique_ptr<kel_com_TaskScheduler> idleSched_;
  std::vector<Workers> workers_;
};

TEST_F(PoolPaths, FloatArithmeticOnThePool) {
  using Fn = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*, const kel_com_Image*);
  const std::pair<const char*, Fn> ops[] = {{"multiplyAccumulate", kel_com_ImageOps_multiplyAccumulate},
                                            {"add", kel_com_ImageOps_add},
                                            {"subtract", kel_com_ImageOps_subtract},
                                            {"multiply", kel_com_ImageOps_multiply},
                                            {"divide", kel_com_ImageOps_divide}};
  for (const auto& op : ops)
    expectSameAsSerial(op.first, [&](kel_com_ImageOps* o, int h) {
      // The destination starts with samples of its own: the accumulating
      // operation adds to them once per row.
      TestImage a(7, h, F32, 4), b(7, h, F32), d(7, h, F32, 8);
      a.randomizeFloats(1);
      b.randomizeFloats(2);
      d.randomizeFloats(3);
      EXPECT_EQ(KEL_COM_OK, op.second(o, d.get(), a.get(), b.get()));
      return d.samples();
    });
}

TEST_F(PoolPaths, MinimumOnTheScheduler) {
  for (int fmt : {U8, U16, I32, F32})
    expectSameAsSerial("min", [&](kel_com_ImageOps* o, int h) {
      TestImage a(9, h, fmt, 3), b(9, h, fmt, 1);
      if (fmt == F32) {
        a.randomizeFloats(4);
        b.randomizeFloats(5);
      } else {
        a.randomize(4);
        b.randomize(5);
      }
      EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_min(o, a.get(), a.get(), b.get()));  // in place
      return a.samples();
    });
}

TEST_F(PoolPaths, TableLookupInPlace) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);  // twice would show
  expectSameAsSerial("applyTable", [&](kel_com_ImageOps* o, int h) {
    TestImage img(11, h, U8, 2);
    img.randomize(6);
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_applyTable(o, img.get(), img.get(), table, 256));
    return img.samples();
  });
}

TEST_F(PoolPaths, Yuv420BlendInPlace) {
  for (int fmt : {NV12, NV21})
    expectSameAsSerial("blend", [&](kel_com_ImageOps* o, int h) {
      TestImage a(9, h, fmt, 1), b(9, h, fmt, 2), w(9, h, U8);
      a.randomize(7);
      b.randomize(8);
      w.randomize(9);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 9; ++x) w.row(0, y)[x] %= 129;
      // A pool that refuses or cancels jobs is reported; the rows are done
      // all the same.
      const kel_com_Status st = kel_com_ImageOps_blend(o, a.get(), a.get(), b.get(), w.get());
      if (o->pool == nullptr || o->pool == busy_.get()) {
        EXPECT_EQ(KEL_COM_OK, st);
      } else if (o->pool == stopped_.get()) {
        EXPECT_EQ(KEL_COM_CANCELLED, st);  // not an error code: the rows were done
      }
      return a.samples();
    });
}

TEST_F(PoolPaths, ColourOperations) {
  for (int fmt : {NV12, NV21})
    expectSameAsSerial("colour distance", [&](kel_com_ImageOps* o, int h) {
      TestImage a(13, h, fmt), b(13, h, fmt, 3), d(13, h, U8, 1);
      a.randomize(10);
      b.randomize(11);
      EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_absDiff(o, d.get(), a.get(), b.get()));
      return d.samples();
    });
  // Heights of 8 rows or fewer end their submitting too.
  expectSameAsSerial("RGB planes", [&](kel_com_ImageOps* o, int h) {
    TestImage src(13, h, NV12, 2), r(13, h, U8), g(13, h, U8, 1), b(13, h, U8, 3);
    src.randomize(12);
    const kel_com_Status st = kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(o, r.get(), g.get(), b.get(), src.get());
    if (o->pool == nullptr || o->pool == busy_.get()) {
      EXPECT_EQ(KEL_COM_OK, st);
    }
    std::vector<uint8_t> all = r.samples();
    for (auto* p : {&g, &b}) {
      const auto s = p->samples();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  });
}

TEST_F(PoolPaths, PackedRgbConversion) {
  expectSameAsSerial("packed RGB", [&](kel_com_ImageOps* o, int h) {
    TestImage src(11, h, NV12, 2), dst(11, h, 17 /*ARGB8888*/, 3);
    src.randomize(15);
    const kel_com_Status st = kel_com_ImageOps_convertYuv420SemiPlanarToRgb(o, dst.get(), src.get());
    if (o->pool == nullptr || o->pool == busy_.get()) {
      EXPECT_EQ(KEL_COM_OK, st);
    }
    return dst.samples();
  });
}

TEST_F(PoolPaths, AreaResizeAndHalving) {
  for (int fmt : {U8, NV12})
    expectSameAsSerial("resizeArea", [&](kel_com_ImageOps* o, int h) {
      TestImage src(17, 2 * h + 1, fmt, 2), dst(6, h, fmt, 1);
      src.randomize(13);
      EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(o, dst.get(), src.get()));
      return dst.samples();
    });
  expectSameAsSerial("halve", [&](kel_com_ImageOps* o, int h) {
    TestImage src(14, 2 * h, NV21, 2), dst(7, h, NV21);
    src.randomize(14);
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_halveYuv420SemiPlanar(o, dst.get(), src.get()));
    return dst.samples();
  });
}

// Every operation that runs its rows as scheduler tasks, on each worker set-up
// including a scheduler that exists but was never started: no row is lost and
// none is done twice (the in-place ones would show it).
TEST_F(PoolPaths, RowTasksOnEveryScheduler) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
  using Run = std::function<kel_com_Status(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*)>;  // (dst, src)
  struct Case {
    const char* name;
    int dstFormat, srcFormat;
    Run run;
  };
  const Case cases[] = {
      {"convert UINT16 to UINT8", U8, U16,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_convert(o, d, s); }},
      {"add", F32, F32,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_add(o, d, s, s); }},
      {"min in place", U8, U8,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_min(o, d, d, s); }},
      {"applyTable in place", U8, U8,
       [&](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image*) {
         return kel_com_ImageOps_applyTable(o, d, d, table, 256);
       }},
      {"fill UINT8", U8, U8, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image*) { return kel_com_ImageOps_fill(o, d, 9); }},
      {"fill FLOAT", F32, F32, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image*) { return kel_com_ImageOps_fill(o, d, 0); }},
      {"fillYuv black 4:2:0", NV12, NV12,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image*) { return kel_com_ImageOps_fillYuv(o, d, 0, 128, 128); }},
      {"shift UINT16 right in place", U16, U16,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image*) { return kel_com_ImageOps_shift(o, d, d, 3); }},
      {"shift UINT8 left into UINT16", U16, U8,
       [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_shift(o, d, s, -5); }},
  };
  for (const Case& c : cases)
    expectSameAsSerial(c.name, [&](kel_com_ImageOps* o, int h) {
      TestImage d(6, h, c.dstFormat, 2), s(6, h, c.srcFormat, 1);
      if (c.dstFormat == F32) {
        d.randomizeFloats(1);
        s.randomizeFloats(2);
      } else {
        d.randomize(1);
        s.randomize(2);
      }
      EXPECT_EQ(KEL_COM_OK, c.run(o, d.get(), s.get()));
      return d.samples();
    });
}

}  // namespace

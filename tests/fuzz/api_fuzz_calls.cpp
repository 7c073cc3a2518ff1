/*
 * Turns a seed into a sequence of engine API calls, runs them against the loaded library, and
 * compares each returned status with the one the fuzzer's own model of a capture predicts.
 * generate draws each call's function, capture slot, argument class and a private draw from one
 * seeded Random. Most calls follow roadStep's order: init, start, output images, attaches, end,
 * gallery, uninit. The rest wander to any function and class. execute hands each call to perform,
 * which records the first mismatch in a Run, and at the end releaseCapture uninits whatever
 * capture is still live.
 */
#include "tests/fuzz/api_fuzz_calls.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <limits>
#include <memory>

#include "tests/engine/api/vc3_library.h"

namespace apifuzz {
namespace {

// Statuses are compared with these exactly, and 0 is the only success status the checks below
// expect.
constexpr uint32_t kBadArgument = 0x80000001u;
constexpr uint32_t kBadState = 0x80000002u;
constexpr uint32_t kUnsupported = 0x80000010u;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Claims beyond this many bytes are not allocated: the call is left out.
constexpr size_t kLargestBuffer = (size_t)48 << 20;

// kNames[call.function] gives each function its text for failure messages and describe, so the
// entries must stay in the Function enumeration's order.
const char* const kNames[kFunctionCount] = {
    "getVersion", "init", "uninit", "start", "attach", "end", "setParams", "getParams",
    "getRecommendedOutputSize", "setOutputImageAndPreviewImage", "setInitialRotationByGravity",
    "setRotationVector", "setGyroscopeData", "getGoalAngle", "setOutputAngleHw", "getGalleryData"};
// Indexed by ArgumentClass the same way; kValid is entry 0, which generate relies on when it draws
// a hostile class from 1 upward.
const char* const kClassNames[kClassCount] = {"valid", "boundary", "invalid", "nonfinite",
                                              "huge",  "negative", "narrow",  "null"};

// A block of exactly the bytes a record claims, so that the sanitizer sees
// the first byte past it.
struct Block {
  // For n > 0 the block is exactly n bytes with no slack, so an engine read one byte past the
  // claim lands outside the allocation.
  explicit Block(size_t n) : bytes(n), data(static_cast<uint8_t*>(malloc(n == 0 ? 1 : n))) {
    if (n == 0) {
      // A zero-byte claim: a block of its own with nothing in it.
      free(data);
      data = static_cast<uint8_t*>(malloc(0));
    }
  }
  ~Block() { free(data); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // bytes is the claimed size, which paint checks its rows against; data is owned and freed by the
  // destructor, and copying is deleted so that no two Blocks free it.
  size_t bytes;
  uint8_t* data;
};
using BlockPtr = std::unique_ptr<Block>;

// The fuzzer's model of one capture slot: the handle the engine wrote, the init record that sets
// later frames' size and formats, the pan that moves the painted texture, the running gyroscope
// clock, and the last recommended output size.
struct Capture {
  KelvraVistacraft3_Handle handle = nullptr;
  KelvraVistacraft3_InitParams params{};
  int32_t panX = 0, panY = 0;
  // Grows by 5000000 for each sample of every non-boundary call, so timestamps keep rising across
  // calls of the same capture.
  int64_t gyroTime = 0;
  int32_t outputW = 0, outputH = 0;
  // Where the capture stands, as its calls' statuses tell: started by a start
  // that returned 0; ended by an end on a started capture, whatever it
  // returned; attached: 0 no frame reached the engine's core, 2 an attach
  // returned 0, 1 perhaps (an attach that ran but reported a failure).
  bool started = false, ended = false;
  int attached = 0;
  // Images the engine borrows stay with the capture until it is released.
  std::vector<BlockPtr> borrowed;
};

// The state of one execute: both capture slots and a failure text. fail keeps only the first text,
// so the report names the earliest mismatch and later ones are dropped.
struct Run {
  Capture captures[2];
  std::string failure;
  void fail(const std::string& what) {
    if (failure.empty()) failure = what;
  }
};

// Each listed value has an equal chance. The list's order is part of a seed's meaning: reordering
// it changes which value every existing seed yields.
double pick(Random& r, std::initializer_list<double> values) {
  return values.begin()[r.below((uint32_t)values.size())];
}
int32_t pickInt(Random& r, std::initializer_list<int32_t> values) {
  return values.begin()[r.below((uint32_t)values.size())];
}

// A double of the class: finite and reasonable for kValid, else from the
// class's edge values.
double value(Random& r, ArgumentClass c, double lo, double hi) {
  // kValid, and every class not listed here (narrow and null), draws uniformly between lo and hi.
  switch (c) {
    case kNonFinite:
      return pick(r, {kNan, kInf, -kInf, -kNan});
    case kHuge:
      return pick(r, {1e300, -1.79e308, 1.7976931348623157e308, -2.147e9, 2.147e9, 1e18});
    case kNegative:
      return pick(r, {-1.0, -1e-300, -360.0, -0.0, -1e9});
    case kBoundary:
      return pick(r, {0.0, lo, hi, 4.9e-324, 1e-300, 360.0, 350.0});
    case kInvalid:
      // hi * 10 depends on the caller's range. For the gravity range, hi = 9.8 gives 98.
      return pick(r, {-1.0, hi * 10, 1e6, kNan});
    default:
      return r.uniform(lo, hi);
  }
}

// Half of v, rounded up for non-negative v: 7 gives 3 + 1 = 4, and 8 gives 4. For negative odd v,
// the division truncates toward zero and v & 1 is 1, so -7 gives -2.
int32_t halfUp(int32_t v) { return v / 2 + (v & 1); }

// A size or stride moved by a step, kept inside int32 (the fuzzer's own
// arithmetic must not overflow on the huge sizes it hands over).
int32_t moved(int32_t v, int64_t step) {
  // The sum is taken in 64 bits, then clamped, so moved(INT32_MAX, 40) stays INT32_MAX rather than
  // wrapping to a negative size.
  const int64_t r = (int64_t)v + step;
  return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : (int32_t)r;
}

// ---- images ---------------------------------------------------------------

struct Planes {
  // Up to three owned planes with their strides. count is what planeLayout gave for the format;
  // entries past count stay null and 0.
  BlockPtr plane[3];
  int32_t stride[3] = {0, 0, 0};
  int32_t count = 0;
};

// Row bytes and rows of each plane of a public format, from the image model:
// 4:2:0 rows hold the width rounded up to even, and the chroma planes
// (w + 1) / 2 x (h + 1) / 2 samples.
int32_t planeLayout(int32_t format, int32_t w, int32_t h, int64_t rowBytes[3], int64_t rows[3]) {
  // For w = 15 and h = 17: cw = 8 and ch = 9. Format 47 then gives a plane of 16 row bytes by 17
  // rows and two planes of 8 by 9.
  const int64_t cw = halfUp(w), ch = halfUp(h);
  switch (format) {
    case 47:
      rowBytes[0] = 2 * cw, rows[0] = h;
      rowBytes[1] = rowBytes[2] = cw, rows[1] = rows[2] = ch;
      return 3;
    case 48:
    case 49:
      rowBytes[0] = 2 * cw, rows[0] = h;
      rowBytes[1] = 2 * cw, rows[1] = ch;
      return 2;
    // Four bytes per pixel, and w is not rounded.
    case 10:
    case 11:
      rowBytes[0] = 4 * (int64_t)w, rows[0] = h;
      return 1;
    // Any other format number, known or not, is laid out as one plane of w bytes per row, so
    // hostile formats still get a buffer to hand over.
    default:
      rowBytes[0] = w, rows[0] = h;
      return 1;
  }
}

// Allocates each plane as stride x rows, exactly; strides as given. False
// when the claim is too large to allocate here.
bool allocate(Planes* p, int32_t format, int32_t w, int32_t h, const int32_t* strides) {
  int64_t rowBytes[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
  p->count = planeLayout(format, w, h, rowBytes, rows);
  for (int i = 0; i < p->count; ++i) {
    // Without given strides, each stride is its plane's row bytes, narrowed to int32.
    p->stride[i] = strides != nullptr ? strides[i] : (int32_t)rowBytes[i];
    // Negative rows count as none, and a negative product as zero bytes. A stride of -1 over 32
    // rows gives an empty block.
    const int64_t n = (int64_t)p->stride[i] * (rows[i] > 0 ? rows[i] : 0);
    const size_t bytes = n > 0 ? (size_t)n : 0;
    // One plane over 48 MiB fails the whole image. Planes made before it stay in p, and
    // doSetOutput still moves them to the capture.
    if (bytes > kLargestBuffer) return false;
    p->plane[i].reset(new Block(bytes));
  }
  return true;
}

// Hashes the pixel's 4x4 cell, halves the top byte to 0..127, and adds a ramp of x + 2y masked to
// 0..127. Each byte is therefore 0..254, and neighbouring cells differ.
uint8_t texture(int32_t x, int32_t y) {
  uint32_t v = (uint32_t)(x >> 2) * 73856093u ^ (uint32_t)(y >> 2) * 19349663u;
  v ^= v >> 13;
  return (uint8_t)(((v * 2654435761u) >> 24) / 2 + (uint32_t)((x + 2 * y) & 127));
}

// Textured content that moves by the capture's pan: the tracker sees motion.
void paint(Planes* p, int32_t format, int32_t w, int32_t h, int32_t panX, int32_t panY) {
  // Sizes outside 1..100000 leave the planes unpainted, with whatever malloc gave them.
  if (w <= 0 || h <= 0 || w > 100000 || h > 100000) return;
  int64_t rowBytes[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
  // Only the row bytes and rows are taken from the layout. The strides come from p, and they may
  // be wider than a row, narrower, or not positive.
  planeLayout(format, w, h, rowBytes, rows);
  for (int i = 0; i < p->count; ++i) {
    Block* b = p->plane[i].get();
    if (b == nullptr || p->stride[i] <= 0) continue;
    // Each row writes the smaller of its row bytes and its stride, so a narrow stride never writes
    // into the next row's bytes.
    const int64_t width = rowBytes[i] < p->stride[i] ? rowBytes[i] : p->stride[i];
    for (int64_t y = 0; y < rows[i]; ++y) {
      uint8_t* row = b->data + y * p->stride[i];
      // Keeps every write inside the block's claimed bytes, whatever the stride and the rows.
      if ((size_t)((y + 1) * p->stride[i]) > b->bytes) break;
      // Plane 0 gets the texture shifted by the pan, so consecutive frames of a capture show one
      // pattern moved. The other planes get a flat 120..135 pattern.
      for (int64_t x = 0; x < width; ++x) row[x] = i == 0 ? texture((int32_t)x + panX, (int32_t)y + panY) : (uint8_t)(120 + ((x + y) & 15));
    }
  }
}

// The record is zeroed first, so planes and strides past count are null and 0. A missing block is
// handed over as a null plane.
KelvraVistacraft3_Image imageOf(const Planes& p, int32_t w, int32_t h) {
  KelvraVistacraft3_Image im;
  memset(&im, 0, sizeof im);
  im.width = w;
  im.height = h;
  void** planes[3] = {&im.plane0, &im.plane1, &im.plane2};
  int32_t* strides[3] = {&im.stride0, &im.stride1, &im.stride2};
  for (int i = 0; i < p.count; ++i) {
    *planes[i] = p.plane[i] ? p.plane[i]->data : nullptr;
    *strides[i] = p.stride[i];
  }
  return im;
}

// ---- arguments --------------------------------------------------------------

KelvraVistacraft3_InitParams initParams(Random& r, ArgumentClass c) {
  KelvraVistacraft3_InitParams p;
  memset(&p, 0, sizeof p);
  // A draw a statement, so that a seed means one sequence with every
  // compiler: the operands of + have no order.
  p.width = r.range(8, 48) * 2;
  p.width += r.chance(20) ? 1 : 0;
  p.height = r.range(8, 40) * 2;
  p.height += r.chance(20) ? 1 : 0;
  p.input_format = pickInt(r, {47, 48, 49});
  // An output format is drawn only for input 47; otherwise it copies the input. Any unchanged
  // kValid record therefore passes every check in initStatus and expects 0.
  p.output_format = p.input_format == 47 ? pickInt(r, {48, 49}) : p.input_format;
  p.preview_format = pickInt(r, {11, 10, 48, 49});
  p.aovx = r.uniform(40, 75);
  p.aovy = r.uniform(30, 60);
  p.output_rotation = pickInt(r, {0, 90, 180, 270});
  p.goal_angle = r.uniform(30, 400);
  p.direction = r.range(0, 6);
  switch (c) {
    case kBoundary: {
      static const int32_t sizes[][2] = {{1, 1}, {2, 2}, {1, 64}, {64, 1}, {15, 17}, {16, 1024}, {321, 239}, {3, 5}};
      const auto& s = sizes[r.below(8)];
      if (r.chance(70)) p.width = s[0], p.height = s[1];
      if (r.chance(40)) p.goal_angle = pick(r, {0.0, 360.0, 1e-3, 720.0, 1.0});
      if (r.chance(30)) p.direction = pickInt(r, {-1, 7, 9, INT32_MIN});
      if (r.chance(30)) p.output_rotation = pickInt(r, {45, -90, 360});
      if (r.chance(30)) p.aovx = pick(r, {0.0, 1e-6, 179.9, 180.0});
      if (r.chance(30)) p.aovy = pick(r, {0.0, 1e-6, 179.9, 180.0});
      // These lie inside the export's 1..89 range but outside 47..49, so initStatus expects
      // kUnsupported from its third check rather than kBadArgument.
      if (r.chance(20)) p.input_format = pickInt(r, {1, 89, 10, 51, 11});
      break;
    }
    case kInvalid:
      // Every one of these falls outside 1..89, so the first check in initStatus expects
      // kBadArgument.
      if (r.chance(50)) p.input_format = pickInt(r, {0, 90, -5, 1000});
      if (r.chance(50)) p.output_format = pickInt(r, {47, 11, 0, 99});
      if (r.chance(50)) p.preview_format = pickInt(r, {47, 0, 99, -1});
      if (r.chance(30)) p.width = 0;
      break;
    case kNonFinite:
      if (r.chance(50)) p.aovx = value(r, c, 0, 0);
      if (r.chance(50)) p.aovy = value(r, c, 0, 0);
      if (r.chance(60)) p.goal_angle = value(r, c, 0, 0);
      break;
    case kHuge:
      if (r.chance(40)) p.goal_angle = value(r, c, 0, 0);
      if (r.chance(30)) p.width = pickInt(r, {100000, INT32_MAX, 1 << 20});
      if (r.chance(30)) p.height = pickInt(r, {100000, INT32_MAX, 1 << 20});
      if (r.chance(30)) p.aovx = 1e300;
      break;
    case kNegative:
      if (r.chance(50)) p.width = pickInt(r, {-1, -640, INT32_MIN});
      if (r.chance(50)) p.height = pickInt(r, {-1, -480, INT32_MIN});
      if (r.chance(50)) p.goal_angle = value(r, c, 0, 0);
      if (r.chance(30)) p.aovx = -60;
      break;
    default:
      break;
  }
  // The stride follows the final width, so a negative or huge width carries the same value into
  // the stride.
  p.stride = p.width;
  return p;
}

KelvraVistacraft3_RuntimeParams runtimeParams(Random& r, ArgumentClass c) {
  KelvraVistacraft3_RuntimeParams p;
  // Every field starts at -1, or at 0 for the distortion terms, and only some are drawn below. The
  // rest reach the engine as these values.
  p.use_deform = p.use_deghost = p.nr_strength = p.unsharp_strength = -1;
  p.aspect_ratio_gain = p.shrink_ratio = p.zrotation_coeff = p.draw_threshold = -1;
  p.aov_gain = p.rotation_ratio = -1;
  p.reverse_warning = p.reverse_error = p.too_far_warning = p.too_far_error = p.fast_warning = -1;
  p.distortion_k1 = p.distortion_k2 = p.distortion_k3 = p.distortion_k4 = 0;
  p.motion_detection_mode = r.range(0, 1);
  p.projection_mode = r.range(0, 3);
  // doubles, lo and hi are parallel arrays: entry i names one field and its drawn range, and the
  // loop's 15 must match their length.
  double* doubles[] = {&p.aspect_ratio_gain, &p.shrink_ratio,  &p.zrotation_coeff, &p.draw_threshold,
                       &p.aov_gain,          &p.rotation_ratio, &p.reverse_warning, &p.reverse_error,
                       &p.too_far_warning,   &p.too_far_error,  &p.fast_warning,    &p.distortion_k1,
                       &p.distortion_k2,     &p.distortion_k3,  &p.distortion_k4};
  const double lo[] = {0.5, 2, 0.5, 0.1, 0.8, 0.8, 0.2, 0.5, 0.1, 0.3, 0.5, -0.2, -0.1, -0.05, -0.01};
  const double hi[] = {2, 16, 1.2, 3, 1.2, 1.2, 1, 2, 0.5, 1, 2, 0.2, 0.1, 0.05, 0.01};
  // kNull draws valid values here, because its hostility lies in the null pointers the caller
  // picks. Hostile classes touch each field more often: 35 percent against 25.
  for (int i = 0; i < 15; ++i) {
    if (!r.chance(c == kValid ? 25 : 35)) continue;
    *doubles[i] = value(r, c == kNull ? kValid : c, lo[i], hi[i]);
  }
  int32_t* ints[] = {&p.use_deform, &p.use_deghost, &p.nr_strength, &p.unsharp_strength};
  for (int32_t* v : ints) {
    if (!r.chance(25)) continue;
    *v = c == kValid ? r.range(0, 3) : pickInt(r, {0, 1, 100, INT32_MAX, INT32_MIN, -5});
  }
  // Mode values outside the ranges drawn above, such as -1 or INT32_MAX, are sent only by hostile
  // classes.
  if (c != kValid && r.chance(40)) p.motion_detection_mode = pickInt(r, {-1, 2, INT32_MAX});
  if (c != kValid && r.chance(40)) p.projection_mode = pickInt(r, {-1, 4, INT32_MIN, 7});
  return p;
}

// The handle variable of a call: the capture's, or none for the null class.
KelvraVistacraft3_Handle* handleOf(Run& run, const Call& call, Random& r) {
  // Only kNull can give a null handle variable, half the time. Otherwise the variable is the
  // slot's own, so init and uninit write straight into Capture::handle.
  if (call.argumentClass == kNull && r.chance(50)) return nullptr;
  return &run.captures[call.capture].handle;
}

// ---- the calls --------------------------------------------------------------

void expectBadArgument(Run& run, const Call& call, uint32_t status, const char* what) {
  // Records a failure unless the status is exactly kBadArgument; what names the argument that
  // should have caused the refusal.
  if (status != kBadArgument) {
    char text[200];
    snprintf(text, sizeof text, "%s with %s returned 0x%08x, not 0x80000001", kNames[call.function], what, status);
    run.fail(text);
  }
}

void expectStatus(Run& run, const Call& call, uint32_t status, uint32_t want, const char* what) {
  if (status != want) {
    char text[240];
    snprintf(text, sizeof text, "%s(%s) with %s returned 0x%08x, not 0x%08x", kNames[call.function],
             kClassNames[call.argumentClass], what, status, want);
    run.fail(text);
  }
}

// The refusal of a call that needs a started capture which has not ended,
// before it looks at its other arguments; 0 when it gets past that.
uint32_t stateRefusal(const Capture& c, const KelvraVistacraft3_Handle* h) {
  // A null variable, or a slot without a live handle, is a bad argument before any state check. If
  // start returned 0 and then end ran, ended is true, so attach expects kBadState.
  if (h == nullptr || c.handle == nullptr) return kBadArgument;
  if (!c.started || c.ended) return kBadState;
  return 0;
}

// Init's documented checks in their order: sizes and the input number in the
// export, then the formats the engine takes (public 10 names RGBA8888 too).
uint32_t initStatus(const KelvraVistacraft3_InitParams& p) {
  // The returns come in the engine's order. For width 0 with input 1000, the first check wins:
  // kBadArgument, not kUnsupported.
  if (p.width < 1 || p.height < 1 || p.input_format < 1 || p.input_format > 89) return kBadArgument;
  if (p.output_format != 48 && p.output_format != 49) return kUnsupported;
  if (p.input_format < 47 || p.input_format > 49) return kUnsupported;
  // Pairing 48 and 49 across input and output is a bad argument, while input 47 may go to either.
  if ((p.input_format == 49 && p.output_format == 48) || (p.input_format == 48 && p.output_format == 49))
    return kBadArgument;
  if (p.preview_format != 10 && p.preview_format != 11 && p.preview_format != 48 && p.preview_format != 49)
    return kUnsupported;
  return 0;
}

void releaseCapture(Run& run, Capture& c) {
  if (c.handle != nullptr) {
    auto& vc = vc3test::library();
    // uninit takes the slot's own variable and must null it on success.
    const uint32_t st = vc.uninit(&c.handle);
    if (st == 0 && c.handle != nullptr) run.fail("uninit returned 0 and left the handle");
    if (c.handle != nullptr) {
      // A capture that will not go: forget it rather than free what it holds.
      run.fail("uninit refused a capture at the end of the sequence");
      c.handle = nullptr;
      for (BlockPtr& b : c.borrowed) b.release();
    }
  }
  // Borrowed blocks are freed only after uninit has run on the handle. The slot then starts fresh.
  c.borrowed.clear();
  c = Capture();
}

void doInit(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  Capture& c = run.captures[call.capture];
  if (c.handle != nullptr) {
    // A second init into a live variable would lose the first capture: a
    // misordered application may still call it with a variable of its own.
    KelvraVistacraft3_Handle spare = nullptr;
    // The spare's record is drawn as usual, so its status is still checked against initStatus. A
    // spare that succeeds is uninit at once, and the slot's capture is left as it was.
    KelvraVistacraft3_InitParams p = initParams(r, call.argumentClass);
    const uint32_t st = vc.init(&spare, &p);
    expectStatus(run, call, st, initStatus(p), "a spare handle variable");
    if (st == 0 && spare != nullptr) vc.uninit(&spare);
    return;
  }
  KelvraVistacraft3_InitParams p = initParams(r, call.argumentClass);
  if (call.argumentClass == kNull) {
    const bool noVariable = r.chance(50);
    const uint32_t st = noVariable ? vc.init(nullptr, &p) : vc.init(&c.handle, nullptr);
    expectBadArgument(run, call, st, noVariable ? "no handle variable" : "no record");
    // The slot's handle was null on entry, since a live slot takes the branch above, so either
    // null case must leave it null.
    if (c.handle != nullptr) run.fail("init without a record wrote the handle");
    return;
  }
  // The copy made before the call lets the check below see whether init wrote into the caller's
  // record.
  const KelvraVistacraft3_InitParams copy = p;
  const uint32_t st = vc.init(&c.handle, &p);
  expectStatus(run, call, st, initStatus(p), "its record");
  if (memcmp(&copy, &p, sizeof p) != 0) run.fail("init changed the caller's record");
  if (st != 0 && c.handle != nullptr) run.fail("a failed init wrote the handle");
  if (st == 0) {
    if (c.handle == nullptr) run.fail("init returned 0 without a handle");
    // The stored record gives later attaches their frame size and input format, and doSetOutput
    // its output and preview formats.
    c.params = p;
  }
}

void doAttach(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  Capture& c = run.captures[call.capture];
  KelvraVistacraft3_Handle* h = handleOf(run, call, r);
  // With no live capture, the frame gets a random size and format 48, so the call still carries a
  // frame.
  int32_t w = c.handle != nullptr ? c.params.width : r.range(16, 64);
  int32_t ht = c.handle != nullptr ? c.params.height : r.range(16, 64);
  const int32_t format = c.handle != nullptr ? c.params.input_format : 48;
  int64_t rowBytes[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
  const int32_t n = planeLayout(format, w, ht, rowBytes, rows);
  int32_t strides[3] = {0, 0, 0};
  // Default strides are the row bytes, capped at INT32_MAX. For format 10 with w = INT32_MAX, 4 *
  // w exceeds int32 and the stride becomes INT32_MAX.
  for (int i = 0; i < n; ++i) strides[i] = (int32_t)(rowBytes[i] > INT32_MAX ? INT32_MAX : rowBytes[i]);
  switch (call.argumentClass) {
    case kValid:
      // All planes are widened by the same pad of 1 to 40 bytes; padded frames stay in the kValid
      // class.
      if (r.chance(30)) {
        const int32_t pad = r.range(1, 40);
        for (int i = 0; i < n; ++i) strides[i] = moved(strides[i], pad);
      }
      break;
    case kBoundary:
      // One side moves one pixel off the capture's size, so the frame no longer matches it.
      if (r.chance(50)) w = moved(w, pickInt(r, {1, -1}));
      else ht = moved(ht, pickInt(r, {1, -1}));
      break;
    // One plane's stride drops 1 to 3 bytes below its row.
    case kNarrow: {
      const uint32_t plane = r.below((uint32_t)n);
      strides[plane] = moved(strides[plane], -r.range(1, 3));
      break;
    }
    case kNegative:
      if (r.chance(50)) strides[r.below((uint32_t)n)] = pickInt(r, {-1, -w, INT32_MIN});
      else if (r.chance(50)) w = moved(0, -(int64_t)w);
      else ht = moved(0, -(int64_t)ht);
      break;
    case kHuge:
      if (r.chance(50)) w = INT32_MAX;
      else ht = INT32_MAX;
      break;
    case kInvalid:
      // The width becomes w + w + 2, never the capture's: 48 becomes 98.
      w = moved(w, (int64_t)w + 2);
      break;
    default:
      break;
  }
  Planes planes;
  // A claim too large to hold here is made with no planes at all: the engine
  // must refuse it before it reads.
  const bool held = allocate(&planes, format, w, ht, strides);
  KelvraVistacraft3_Image frame = held ? imageOf(planes, w, ht) : KelvraVistacraft3_Image{};
  // A frame that is not held still carries its oversized width and height, with null planes and
  // zero strides.
  if (!held) frame.width = w, frame.height = ht;
  if (held) {
    // The pan moves only for painted frames, so a frame that is not held does not shift the
    // texture of the next.
    c.panX += r.range(-2, 14);
    c.panY += r.range(-2, 6);
    paint(&planes, format, w, ht, c.panX, c.panY);
  }
  KelvraVistacraft3_AttachResult result;
  // The result is filled with 0x5a bytes, so any field the engine leaves unwritten is not zero.
  memset(&result, 0x5a, sizeof result);
  if (call.argumentClass == kNull) {
    const uint32_t what = r.below(3);
    if (what == 0) {
      const uint32_t st = vc.attach(h, nullptr, &result);
      // The status is checked only when the handle variable and the slot are both live; otherwise
      // it is not checked at all.
      if (h != nullptr && c.handle != nullptr) expectBadArgument(run, call, st, "no frame");
      return;
    }
    if (what == 1) {
      const uint32_t st = vc.attach(h, &frame, nullptr);
      if (h != nullptr && c.handle != nullptr) expectBadArgument(run, call, st, "no result");
      return;
    }
    // A null plane.
    if (n > 0) {
      // In the third null case, one plane of the frame is nulled and the call goes on to the
      // common check below, which expects kBadArgument on a live started capture.
      void** ps[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
      *ps[r.below((uint32_t)n)] = nullptr;
    }
  }
  const uint32_t st = vc.attach(h, &frame, &result);
  // The state refusal comes first: an impossible frame on an unstarted capture must give
  // kBadState, not kBadArgument.
  const uint32_t refused = stateRefusal(c, h);
  if (refused != 0) {
    expectStatus(run, call, st, refused, "a capture that takes no frame");
  } else if (call.argumentClass != kValid && call.argumentClass != kNonFinite) {
    // Every other class hands over a frame that cannot be taken: another
    // size than the capture's, a stride shorter than its row, a plane
    // missing, or nothing at all behind a size too large to hold.
    expectStatus(run, call, st, kBadArgument, "an impossible frame");
  } else if (st == 0) {
    c.attached = 2;
  } else if (c.attached == 0) {
    c.attached = 1;
  }
}

void doEnd(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  KelvraVistacraft3_Handle* h = handleOf(run, call, r);
  const int32_t mode = call.argumentClass == kValid ? r.range(0, 2) : pickInt(r, {-1, 3, INT32_MIN, INT32_MAX, 0, 2});
  // Exactly four int32 values, so a fifth one written lands past the block.
  Block clip(4 * sizeof(int32_t));
  // A marker value. Any end on a live slot, refused or not, must replace it with 0 to 2.
  int32_t endStatus = -7;
  const bool noClip = call.argumentClass == kNull && r.chance(50);
  const uint32_t st = vc.end(h, noClip ? nullptr : reinterpret_cast<int32_t*>(clip.data), mode, &endStatus);
  Capture& c = run.captures[call.capture];
  if (noClip || h == nullptr) {
    expectBadArgument(run, call, st, noClip ? "no clip rectangle" : "no handle variable");
    return;
  }
  if (c.handle != nullptr && (endStatus < 0 || endStatus > 2)) run.fail("end wrote an end status outside 0 to 2");
  const uint32_t refused = stateRefusal(c, h);
  if (refused != 0) expectStatus(run, call, st, refused, "a capture that cannot end");
  // ended is set whatever end returned, and only on a started capture; an unstarted capture stays
  // unended.
  if (c.handle != nullptr && c.started) c.ended = true;
}

void doSetOutput(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  Capture& c = run.captures[call.capture];
  KelvraVistacraft3_Handle* h = handleOf(run, call, r);
  const int32_t outFormat = c.handle != nullptr ? c.params.output_format : 48;
  const int32_t prevFormat = c.handle != nullptr ? c.params.preview_format : 11;
  int32_t ow = c.outputW, oh = c.outputH;
  // The recommended size is used only when both sides are positive and there are at most 12 Mi
  // pixels; otherwise a random even size is drawn.
  if (ow <= 0 || oh <= 0 || (int64_t)ow * oh > (int64_t)12 << 20) {
    ow = r.range(1, 200) * 2;
    oh = r.range(1, 100) * 2;
  }
  int32_t pw = r.range(4, 40) * 2, ph = r.range(4, 30) * 2;
  switch (call.argumentClass) {
    case kBoundary:
      // The width goes one above the recommendation, or the height drops to 1, and the preview
      // moves with it. With preview format 48 or 49, that odd preview expects kBadArgument.
      if (r.chance(50)) ow = moved(ow, 1), pw = moved(pw, 1);
      else oh = 1, ph = 1;
      break;
    case kNegative:
      if (r.chance(50)) ow = -ow;
      else ph = -ph;
      break;
    case kInvalid:
      // A small output, unlike the recommended one, is still expected to be taken.
      ow = r.range(1, 50), oh = r.range(1, 50);
      break;
    case kHuge:
      if (r.chance(50)) ow = INT32_MAX;
      else pw = INT32_MAX;
      break;
    default:
      break;
  }
  auto output = std::make_unique<Planes>(), preview = std::make_unique<Planes>();
  const bool outHeld = allocate(output.get(), outFormat, ow, oh, nullptr);
  const bool prevHeld = allocate(preview.get(), prevFormat, pw, ph, nullptr);
  KelvraVistacraft3_Image o = outHeld ? imageOf(*output, ow, oh) : KelvraVistacraft3_Image{};
  KelvraVistacraft3_Image p = prevHeld ? imageOf(*preview, pw, ph) : KelvraVistacraft3_Image{};
  if (!outHeld) o.width = ow, o.height = oh;
  if (!prevHeld) p.width = pw, p.height = ph;
  // Every allocated block moves to the capture before the call, even when a plane was too large or
  // the call will be refused. Images the engine may keep therefore outlive this function.
  for (Planes* planes : {output.get(), preview.get()})
    for (BlockPtr& b : planes->plane)
      if (b) c.borrowed.push_back(std::move(b));
  if (call.argumentClass == kNull) {
    const uint32_t what = r.below(3);
    if (what == 0) {
      expectBadArgument(run, call, vc.setOutputImageAndPreviewImage(h, nullptr, &p), "no output");
      return;
    }
    if (what == 1) {
      expectBadArgument(run, call, vc.setOutputImageAndPreviewImage(h, &o, nullptr), "no preview");
      return;
    }
    // In the third null case, the output's second plane is null. The status is still predicted by
    // the rules below, which look at no planes.
    o.plane1 = nullptr;
  }
  const uint32_t st = vc.setOutputImageAndPreviewImage(h, &o, &p);
  // The engine keeps both images once the capture is set up and until it
  // ends, whatever their sizes (it never reads one it could not wrap); only a
  // 4:2:0 preview of odd size is refused.
  uint32_t want = 0;
  // For example, a live, unended capture with preview format 48 and a preview of 17 x 10 expects
  // kBadArgument; the same with 18 x 10 expects 0.
  if (h == nullptr || c.handle == nullptr) want = kBadArgument;
  else if (c.ended) want = kBadState;
  else if ((prevFormat == 48 || prevFormat == 49) && ((pw & 1) != 0 || (ph & 1) != 0)) want = kBadArgument;
  expectStatus(run, call, st, want, "these images");
}

void doGyroscope(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  Capture& c = run.captures[call.capture];
  KelvraVistacraft3_Handle* h = handleOf(run, call, r);
  int32_t count = r.range(1, 8);
  if (call.argumentClass == kBoundary) count = pickInt(r, {0, 1, 2});
  if (call.argumentClass == kHuge) count = pickInt(r, {20000, 1, 3});
  if (call.argumentClass == kNegative) count = pickInt(r, {-1, INT32_MIN, 2});
  // A count below 1 gets an empty block, so the pointer handed over has no bytes the engine may
  // read.
  const size_t held = count > 0 ? (size_t)count : 0;
  Block samples(held * sizeof(KelvraVistacraft3_GyroSample));
  auto* s = reinterpret_cast<KelvraVistacraft3_GyroSample*>(samples.data);
  for (size_t i = 0; i < held; ++i) {
    // Boundary samples keep the clock still, so their timestamps repeat.
    c.gyroTime += call.argumentClass == kBoundary ? 0 : 5000000;
    s[i].timestamp = c.gyroTime;
    s[i].rate_x = r.uniform(-1, 1);
    s[i].rate_y = r.uniform(-1, 1);
    s[i].rate_z = r.uniform(-0.2, 0.2);
    switch (call.argumentClass) {
      case kInvalid:
        s[i].timestamp = c.gyroTime - r.range(1, 1000000000);  // backwards
        break;
      case kNonFinite:
        (&s[i].rate_x)[r.below(3)] = value(r, kNonFinite, 0, 0);
        break;
      case kHuge:
        // Chooses INT64_MAX or INT64_MIN with equal chance.
        if (r.chance(50)) s[i].timestamp = pick(r, {0.0, 1.0}) > 0 ? INT64_MAX : INT64_MIN;
        if (r.chance(50)) (&s[i].rate_x)[r.below(3)] = 1e300;
        break;
      case kNegative:
        s[i].timestamp = -(int64_t)r.range(0, 1000000);
        break;
      default:
        break;
    }
  }
  const bool noSamples = call.argumentClass == kNull && r.chance(60);
  // count is passed as drawn, not as held, so the block always has at least as many samples as a
  // positive count says.
  const uint32_t st = vc.setGyroscopeData(h, noSamples ? nullptr : s, count);
  if (noSamples || h == nullptr) {
    expectBadArgument(run, call, st, "no samples or handle variable");
    return;
  }
  // Past the state, only a count below 1 is refused: times and rates of any
  // value are taken.
  const uint32_t refused = stateRefusal(c, h);
  // On a started, unended capture, count 0 expects kBadArgument and count 20000 expects 0.
  expectStatus(run, call, st, refused != 0 ? refused : count < 1 ? kBadArgument : 0, "these samples");
}

// Dates a caller may hand over: plain ones, empty ones, long ones and ones
// full of the characters that XML gives meaning to.
std::string date(Random& r, ArgumentClass c) {
  if (c == kValid) return "2026:12:15 05:00:00";
  static const char kChars[] = "<>&\"';:/= ]]>?-x\t";
  // Huge strings run 1000 to 100000 characters, boundary ones 0 or 1, and the others 1 to 300.
  const size_t n = c == kHuge ? (size_t)r.range(1000, 100000) : c == kBoundary ? (size_t)r.range(0, 1) : (size_t)r.range(1, 300);
  std::string s;
  // sizeof kChars - 1 leaves out the array's terminating zero, so no string gets an embedded
  // terminator.
  for (size_t i = 0; i < n; ++i) s.push_back(kChars[r.below(sizeof kChars - 1)]);
  return s;
}

void doGallery(Run& run, const Call& call, Random& r) {
  auto& vc = vc3test::library();
  KelvraVistacraft3_Handle* h = handleOf(run, call, r);
  int32_t capacity = 8192;
  switch (call.argumentClass) {
    case kBoundary: capacity = pickInt(r, {0, 1, 2, 33, 34, 200}); break;
    case kHuge: capacity = 1 << 20; break;
    case kNegative: capacity = pickInt(r, {-1, INT32_MIN}); break;
    default: break;
  }
  // The buffer holds exactly the claimed capacity, or an empty block for a negative one, and
  // length starts at the same claim.
  Block buffer(capacity > 0 ? (size_t)capacity : 0);
  int32_t length = capacity;
  const Capture& c = run.captures[call.capture];
  // The clip rectangle covers the recommended output when one is known; otherwise it covers 640 x
  // 480.
  int32_t clip[4] = {0, 0, c.outputW > 0 ? c.outputW : 640, c.outputH > 0 ? c.outputH : 480};
  if (call.argumentClass != kValid && r.chance(50)) {
    for (int32_t& v : clip) v = pickInt(r, {INT32_MIN, INT32_MAX, -1, 0, 1, 4096, -4096});
  }
  const std::string first = date(r, call.argumentClass), last = date(r, call.argumentClass);
  KelvraVistacraft3_GalleryInfo info;
  if (call.argumentClass == kNull) {
    const uint32_t what = r.below(5);
    // what picks one of the five caller pointers to pass as null; info is never null.
    const uint32_t st = vc.getGalleryData(h, what == 0 ? nullptr : buffer.data, what == 1 ? nullptr : &length,
                                          what == 2 ? nullptr : clip, what == 3 ? nullptr : first.c_str(),
                                          what == 4 ? nullptr : last.c_str(), &info);
    expectBadArgument(run, call, st, "a null argument");
    return;
  }
  const uint32_t st = vc.getGalleryData(h, buffer.data, &length, clip, first.c_str(), last.c_str(), &info);
  // On success, the length written back must lie within 0..capacity.
  if (st == 0 && (length < 0 || length > capacity)) run.fail("getGalleryData wrote past its capacity");
  // A buffer under 4096 bytes is refused before the state check. With 8192 bytes on a live
  // capture, an unended capture must give kBadState; an ended one is not checked.
  if (h == nullptr || c.handle == nullptr || capacity < 4096) expectStatus(run, call, st, kBadArgument, "this buffer");
  else if (!c.ended) expectStatus(run, call, st, kBadState, "a capture that has not ended");
}

void perform(Run& run, const Call& call) {
  auto& vc = vc3test::library();
  // Every argument comes from this Random, seeded with the call's own draw, so a call's arguments
  // do not change when replay --keep drops calls before it.
  Random r(call.draw);
  Capture& c = run.captures[call.capture];
  switch (call.function) {
    case kGetVersion:
      if (vc.getVersion() == nullptr) run.fail("getVersion returned no text");
      break;
    case kInit:
      doInit(run, call, r);
      break;
    case kUninit: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      const uint32_t st = vc.uninit(h);
      // Only a null variable is checked. uninit on a slot without a capture may return anything.
      if (h == nullptr) expectBadArgument(run, call, st, "no handle variable");
      // After a successful uninit the slot starts fresh, and blocks the engine borrowed are freed
      // only now.
      if (h != nullptr && st == 0) {
        if (*h != nullptr) run.fail("uninit returned 0 and left the handle");
        c.borrowed.clear();
        c = Capture();
      }
      break;
    }
    case kStart: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      const uint32_t st = vc.start(h);
      // start on a capture that already started or ended must give kBadState. Only a start that
      // returned 0 marks the slot started.
      if (h == nullptr || c.handle == nullptr) expectBadArgument(run, call, st, "no handle");
      else if (c.started || c.ended) expectStatus(run, call, st, kBadState, "a capture started before");
      else if (st == 0) c.started = true;
      break;
    }
    case kAttach:
      doAttach(run, call, r);
      break;
    case kEnd:
      doEnd(run, call, r);
      break;
    case kSetParams: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      KelvraVistacraft3_RuntimeParams p = runtimeParams(r, call.argumentClass);
      const bool noRecord = call.argumentClass == kNull && r.chance(50);
      const uint32_t st = vc.setParams(h, noRecord ? nullptr : &p);
      // Only the null cases are checked; values of any class may be taken or refused.
      if (noRecord || h == nullptr) expectBadArgument(run, call, st, "a null argument");
      break;
    }
    case kGetParams: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      KelvraVistacraft3_RuntimeParams p;
      const bool noRecord = call.argumentClass == kNull && r.chance(50);
      const uint32_t st = vc.getParams(h, noRecord ? nullptr : &p);
      if (noRecord || h == nullptr) expectBadArgument(run, call, st, "a null argument");
      break;
    }
    case kGetRecommendedOutputSize: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      int32_t w = -1, ht = -1;
      const bool noOut = call.argumentClass == kNull && r.chance(50);
      // The height pointer is never null, so the null case tests only the width pointer.
      const uint32_t st = vc.getRecommendedOutputSize(h, noOut ? nullptr : &w, &ht);
      if (noOut || h == nullptr) {
        expectBadArgument(run, call, st, "a null argument");
      } else if (st == 0) {
        if (w <= 0 || ht <= 0) {
          char text[120];
          snprintf(text, sizeof text, "getRecommendedOutputSize returned 0 with %d x %d", w, ht);
          run.fail(text);
        }
        // Stored for doSetOutput and doGallery, which size their images and clip rectangle from
        // it.
        c.outputW = w;
        c.outputH = ht;
      }
      break;
    }
    case kSetOutputImageAndPreviewImage:
      doSetOutput(run, call, r);
      break;
    case kSetInitialRotationByGravity: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      const double x = value(r, call.argumentClass, -9.8, 9.8), y = value(r, call.argumentClass, -9.8, 9.8),
                   z = value(r, call.argumentClass, -9.8, 9.8);
      const uint32_t st = vc.setInitialRotationByGravity(h, x, y, z);
      // Any vector is taken, NaN and infinities too: it only turns the roll.
      expectStatus(run, call, st, stateRefusal(c, h), "this gravity");
      break;
    }
    case kSetRotationVector: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      KelvraVistacraft3_RotationVector v = {value(r, call.argumentClass, -0.5, 0.5),
                                            value(r, call.argumentClass, -0.5, 0.5),
                                            value(r, call.argumentClass, -0.5, 0.5)};
      const bool noVector = call.argumentClass == kNull && r.chance(50);
      const uint32_t st = vc.setRotationVector(h, noVector ? nullptr : &v);
      if (noVector || h == nullptr) expectBadArgument(run, call, st, "a null argument");
      else expectStatus(run, call, st, stateRefusal(c, h), "this rotation vector");
      break;
    }
    case kSetGyroscopeData:
      doGyroscope(run, call, r);
      break;
    case kGetGoalAngle: {
      // A null-class call draws a valid record, so only the null pointer is hostile.
      KelvraVistacraft3_InitParams p = initParams(r, call.argumentClass == kNull ? kValid : call.argumentClass);
      double goal = -1;
      const double ratio = value(r, call.argumentClass, 1.0, 8.0);
      if (call.argumentClass == kNull) {
        const bool noGoal = r.chance(50);
        // Exactly one of the two pointers is null: the goal when noGoal holds, otherwise the
        // record.
        expectBadArgument(run, call, vc.getGoalAngle(noGoal ? nullptr : &goal, noGoal ? &p : nullptr, ratio),
                          "a null argument");
      } else {
        // Only a record without a direction is refused; the view angle and
        // the ratio may be anything.
        expectStatus(run, call, vc.getGoalAngle(&goal, &p, ratio), p.direction == 0 ? kBadArgument : 0,
                     "this record");
      }
      break;
    }
    case kSetOutputAngleHw: {
      KelvraVistacraft3_Handle* h = handleOf(run, call, r);
      const uint32_t st = vc.setOutputAngleHw(h, value(r, call.argumentClass, 100, 400));
      // Any angle is stored once a frame has been attached.
      if (h == nullptr || c.handle == nullptr) expectBadArgument(run, call, st, "no handle");
      else if (c.attached == 0) expectStatus(run, call, st, kBadState, "no frame attached");
      else if (c.attached == 2) expectStatus(run, call, st, 0, "a frame attached");
      break;
    }
    case kGetGalleryData:
      doGallery(run, call, r);
      break;
    default:
      break;
  }
}

// Where a capture stands as the generator expects it, to keep most calls on
// the road of a capture.
struct Expected {
  int phase = 0;  // 0 none, 1 initialised, 2 started, 3 output set, 4 ended
  // attaches counts the attach steps this road has taken in phase 3, and wanted is how many it
  // takes before the end.
  int attaches = 0, wanted = 0;
};

// The chances are tried in order, so the shares nest. In phase 2: the recommended size 40 percent,
// gravity 0.6 x 0.2 = 12, attach 0.6 x 0.8 x 0.15 = 7.2, and set output the remaining 40.8.
Function roadStep(Random& r, Expected& e) {
  switch (e.phase) {
    case 0:
      e.phase = 1;
      e.attaches = 0;
      e.wanted = r.range(2, 40);
      return kInit;
    case 1:
      if (r.chance(30)) return kSetParams;
      e.phase = 2;
      return kStart;
    case 2:
      if (r.chance(40)) return kGetRecommendedOutputSize;
      if (r.chance(20)) return kSetInitialRotationByGravity;
      if (r.chance(15)) return kAttach;
      e.phase = 3;
      return kSetOutputImageAndPreviewImage;
    case 3: {
      if (e.attaches >= e.wanted) {
        if (r.chance(30)) return kSetOutputAngleHw;
        e.phase = 4;
        return kEnd;
      }
      // k splits the attach phase: gyroscope 20 percent, rotation vector 10, getParams 3,
      // recommended size 3, and attach 64.
      const uint32_t k = r.below(100);
      if (k < 20) return kSetGyroscopeData;
      if (k < 30) return kSetRotationVector;
      if (k < 33) return kGetParams;
      if (k < 36) return kGetRecommendedOutputSize;
      ++e.attaches;
      return kAttach;
    }
    default:
      if (r.chance(50)) return kGetGalleryData;
      // Phase 0 makes the slot's next road step an init again, so a long sequence runs several
      // captures in turn.
      e.phase = 0;
      return kUninit;
  }
}

}  // namespace

std::vector<Call> generate(uint64_t seed) {
  // Each seed gets its own starting state; the + 1 keeps seed 0 from starting at 0.
  Random r(seed * 0x2545F4914F6CDD1Dull + 1);
  // About 30 percent of seeds give short sequences of 1 to 40 calls, and the rest 40 to 400.
  const int32_t length = r.chance(30) ? r.range(1, 40) : r.range(40, 400);
  std::vector<Call> calls;
  calls.reserve((size_t)length);
  Expected expected[2];
  // These three rates are drawn once per seed, so seeds differ in hostility as well as in order.
  const uint32_t hostility = r.range(5, 40);  // percent of hostile arguments on the road
  const uint32_t wandering = r.range(5, 40);  // percent of calls off the road
  const uint32_t second = r.chance(40) ? r.range(10, 50) : 0;  // percent for the second capture
  for (int32_t i = 0; i < length; ++i) {
    Call call;
    call.capture = r.chance(second) ? 1 : 0;
    if (r.chance(wandering)) {
      // Wandering calls pick any function and class without moving the slot's road.
      call.function = (Function)r.below(kFunctionCount);
      call.argumentClass = (ArgumentClass)r.below(kClassCount);
    } else {
      call.function = roadStep(r, expected[call.capture]);
      // A hostile class is drawn from 1 upward, never kValid.
      call.argumentClass = r.chance(hostility) ? (ArgumentClass)r.range(1, kClassCount - 1) : kValid;
    }
    // The draw is taken last, and it seeds perform's Random for this call alone.
    call.draw = r.next();
    calls.push_back(call);
  }
  return calls;
}

std::string describe(const Call& call) {
  char text[160];
  snprintf(text, sizeof text, "%s(capture %d, %s, draw 0x%016llx)", kNames[call.function], call.capture,
           kClassNames[call.argumentClass], (unsigned long long)call.draw);
  return text;
}

Outcome execute(const std::vector<Call>& calls) {
  Run run;
  // KEL_FUZZ_TIMES=1 prints where a sequence spends its time.
  static const bool timed = getenv("KEL_FUZZ_TIMES") != nullptr;
  // Seconds and call counts per function; they are printed only when timed.
  double spent[kFunctionCount] = {0};
  int counted[kFunctionCount] = {0};
  for (const Call& call : calls) {
    const auto t0 = std::chrono::steady_clock::now();
    perform(run, call);
    spent[call.function] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    counted[call.function]++;
  }
  if (timed) {
    for (int f = 0; f < kFunctionCount; ++f)
      if (counted[f] > 0) fprintf(stdout, "%-32s %4d calls %8.3f s\n", kNames[f], counted[f], spent[f]);
  }
  // Both slots are released even after a failure, so borrowed blocks are freed once uninit has run
  // and before the worker's leak check.
  for (Capture& c : run.captures) releaseCapture(run, c);
  return Outcome{run.failure};
}

// Clears the properties, then returns the library's load error, empty when it loaded; setUpWorker
// stops on any text.
std::string prepare() {
  kel_props_clear();
  return vc3test::library().error;
}

}  // namespace apifuzz

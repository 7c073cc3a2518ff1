// kel-test-labels: gpu
// kel-test-libs: kel_gles
// The mesh blend pass on Mesa. Strip indices as exact lists; what the GPU
// covers, cell by cell; tile storage and rotation; and composites of one and
// of five overlapping slots against a CPU model of the blend written down in
// gl_renderer.h (bilinear sampling computed in doubles, the blend in
// integers), read back through the renderer.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/engine/render/gl_renderer_util.h"

namespace {

using rendertest::RendererScope;
using rendertest::StridedImage;
using rtest::Ctx;

// --- Strip indices -------------------------------------------------------------

std::vector<uint16_t> Strip(const std::vector<int>& weights, int stride, int c0, int c1, int r0, int r1) {
  std::vector<kel_vc_MeshNode> nodes(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) nodes[i].weight = weights[i];
  std::vector<uint16_t> out(static_cast<size_t>(c1 - c0 + 1) * (r1 - r0) * 8 + 2, 0xFFFF);
  out.resize(static_cast<size_t>(kel_vc_MeshBlend_buildStrip(nodes.data(), stride, c0, c1, r0, r1, out.data())));
  return out;
}

TEST(MeshStrip, IndexListsOfTheCellCases) {
  struct Case {
    const char* name;
    std::vector<int> weights;
    int stride, c0, c1, r0, r1;
    std::vector<uint16_t> expected;
  } cases[] = {
      // Cells 0 and 1 form a run, cell 2 has four zero weights, cell 3 starts
      // a second run: one strip joined by repeated indices.
      {"two runs in a band", {255, 255, 0, 0, 255, 255, 255, 0, 0, 255}, 5, 0, 4, 0, 1,
       {0, 0, 5, 1, 6, 2, 7, 7, 3, 3, 8, 4, 9, 9}},
      {"all-zero cell skipped", {0, 0, 0, 0}, 2, 0, 1, 0, 1, {}},
      {"one weight of 1 drawn", {1, 0, 0, 0}, 2, 0, 1, 0, 1, {0, 0, 2, 1, 3, 3}},
      {"negative weight skipped", {255, 255, -1, 255}, 2, 0, 1, 0, 1, {}},
      // Two bands of a range inside a larger mesh: vertex indices count from
      // the range's first node.
      {"range inside a mesh",
       {9, 9, 9, 9, 9, 9, 255, 255, 255, 9, 9, 255, 255, 255, 9, 9, 255, 255, 255, 9},
       5, 1, 3, 1, 3, {0, 0, 3, 1, 4, 2, 5, 5, 3, 3, 6, 4, 7, 5, 8, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Strip(c.weights, c.stride, c.c0, c.c1, c.r0, c.r1)) << c.name;
}

// --- Scene helpers -------------------------------------------------------------

constexpr int kGrid = 8;  // canvas pixels between mesh nodes

// A slot's mesh on the canvas grid: source = (canvas - offset) * scale, full
// weight where the whole cell neighbourhood maps inside the frame, else -1.
struct Mesh {
  int stride, rows;
  std::vector<kel_vc_MeshNode> nodes;
  Mesh(int canvasW, int canvasH, double offX, double offY, double scale, int fw, int fh)
      : stride(canvasW / kGrid + 1), rows(canvasH / kGrid + 1), nodes(static_cast<size_t>(stride) * rows) {
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < stride; ++i) {
        kel_vc_MeshNode& n = nodes[static_cast<size_t>(j) * stride + i];
        const double sx = (kGrid * i - offX) * scale, sy = (kGrid * j - offY) * scale;
        n.canvasX = kGrid * i * 4096;
        n.canvasY = kGrid * j * 4096;
        n.srcX = static_cast<int32_t>(std::lround(sx * 4096));
        n.srcY = static_cast<int32_t>(std::lround(sy * 4096));
        n.weight = sx >= 0 && sy >= 0 && sx <= fw && sy <= fh ? 255 : -1;
        n.valid = n.weight < 0 ? -1 : 8;
      }
  }
  const kel_vc_MeshNode& at(int i, int j) const { return nodes[static_cast<size_t>(j) * stride + i]; }
  bool cellDrawn(int i, int j) const {
    const int w[4] = {at(i, j).weight, at(i + 1, j).weight, at(i, j + 1).weight, at(i + 1, j + 1).weight};
    for (int v : w)
      if (v < 0) return false;
    return (w[0] | w[1] | w[2] | w[3]) != 0;
  }
};

// GL's bilinear filter with clamp-to-edge, in doubles, at texel coordinates
// (x, y) measured from texel centres.
double Bilinear(const uint8_t* base, int stride, int step, int w, int h, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y), ax = x - fx, ay = y - fy;
  auto at = [&](int i, int j) {
    i = std::min(std::max(i, 0), w - 1);
    j = std::min(std::max(j, 0), h - 1);
    return static_cast<double>(base[j * stride + i * step]);
  };
  const int i = static_cast<int>(fx), j = static_cast<int>(fy);
  return (1 - ay) * ((1 - ax) * at(i, j) + ax * at(i + 1, j)) + ay * ((1 - ax) * at(i, j + 1) + ax * at(i + 1, j + 1));
}

int Blend(int o, int n, int w) {
  const int v = o == 0 ? n : (o * (128 - w) + n * w + 64) >> 7;
  return std::min(std::max(v, 1), 255);
}

struct Slot {
  double offX, offY, scale;
  StridedImage frame;
  StridedImage mask;  // UINT8
  int maskShift;
  double regionX, regionY;  // canvas position of the mask's texel (0, 0) corner
  Slot(double ox, double oy, double s, int fw, int fh, int mw, int mh, int shift, uint32_t seed)
      : offX(ox), offY(oy), scale(s), frame(fw, fh, fw + 4, fw + 2), mask(mw, mh, mw, 0, KEL_COM_PF_UINT8),
        maskShift(shift), regionX(ox - 8), regionY(oy - 8) {
    std::mt19937 rng(seed);
    const double p = rng() % 100 / 10.0;
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) frame.y(x, y) = static_cast<uint8_t>(128 + 100 * std::sin(0.3 * x + p) * std::cos(0.2 * y - p));
    for (int y = 0; y < fh / 2; ++y)
      for (int x = 0; x < fw; ++x) frame.c(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(0.5 * x + 0.3 * y + p));
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) mask.y(x, y) = static_cast<uint8_t>(std::lround(127.5 + 127.5 * std::sin(0.4 * x + 0.25 * y + p)));
  }
};

// The canvas tile being drawn, in canvas orientation.
struct Tile {
  int x, y, w, h;
};

// Model state of one tile in canvas orientation: decoded samples.
struct Model {
  Tile t;
  std::vector<int> luma, chroma;  // chroma: pairs per 2x2 block
  explicit Model(Tile tile)
      : t(tile), luma(static_cast<size_t>(tile.w) * tile.h), chroma(static_cast<size_t>(tile.w / 2) * (tile.h / 2) * 2) {}

  void draw(const Slot& s, const Mesh& m, double maskStrength) {
    const double gain = (1 - maskStrength) * 11 + 1;
    const int fw = s.frame.img.width, fh = s.frame.img.height;
    auto weightAt = [&](double cx, double cy) {
      const double scale = 1 << s.maskShift;
      const double mx = (cx - s.regionX) / scale - 0.5, my = (cy - s.regionY) / scale - 0.5;
      const double v = Bilinear(s.mask.img.plane[0], s.mask.img.stride[0], 1, s.mask.img.width, s.mask.img.height, mx, my) / 255;
      return static_cast<int>(std::floor(std::min(std::max((v - 0.5) * gain + 0.5, 0.0), 1.0) * 128 + 0.5));
    };
    auto covered = [&](double cx, double cy) {
      const int i = static_cast<int>(std::floor(cx / kGrid)), j = static_cast<int>(std::floor(cy / kGrid));
      return i >= 0 && j >= 0 && i + 1 < m.stride && j + 1 < m.rows && m.cellDrawn(i, j);
    };
    for (int py = 0; py < t.h; ++py)
      for (int px = 0; px < t.w; ++px) {
        const double cx = t.x + px + 0.5, cy = t.y + py + 0.5;
        if (!covered(cx, cy)) continue;
        const double sx = (cx - s.offX) * s.scale, sy = (cy - s.offY) * s.scale;
        const double f = Bilinear(s.frame.img.plane[0], s.frame.img.stride[0], 1, fw, fh, sx - 0.5, sy - 0.5);
        int& o = luma[static_cast<size_t>(py) * t.w + px];
        o = Blend(o, static_cast<int>(std::floor(f + 0.5)), weightAt(cx, cy));
      }
    for (int qy = 0; qy < t.h / 2; ++qy)
      for (int qx = 0; qx < t.w / 2; ++qx) {
        const double cx = t.x + 2 * qx + 1, cy = t.y + 2 * qy + 1;
        if (!covered(cx, cy)) continue;
        const double sx = (cx - s.offX) * s.scale, sy = (cy - s.offY) * s.scale;
        const int w = weightAt(cx, cy);
        int* o = &chroma[2 * (static_cast<size_t>(qy) * (t.w / 2) + qx)];
        const bool drawn = o[0] != 0;
        for (int b = 0; b < 2; ++b) {
          const double f = Bilinear(s.frame.img.plane[1] + b, s.frame.img.stride[1], 2, fw / 2, fh / 2, sx / 2 - 0.5, sy / 2 - 0.5);
          o[b] = Blend(drawn ? o[b] : 0, static_cast<int>(std::floor(f + 0.5)), w);
        }
      }
  }
};

// The map transform the compositor builds for a tile: tile-normalised
// position to normalised mask position.
kel_vc_Transform MapFor(const Slot& s, const Tile& t) {
  kel_vc_Transform m;
  kel_vc_Transform_setIdentity(&m);
  const double sw = s.mask.img.width * double(1 << s.maskShift), sh = s.mask.img.height * double(1 << s.maskShift);
  m.m[0] = t.w / sw;
  m.m[2] = (t.x - s.regionX) / sw;
  m.m[4] = t.h / sh;
  m.m[5] = (t.y - s.regionY) / sh;
  return m;
}

kel_vc_Transform RotationFor(int degrees) {
  kel_vc_Transform r;
  kel_vc_Transform_setRotationZ(&r, -degrees * 0.017453292519943295);
  return r;
}

// Reads the tile back (output orientation) and compares it with the model:
// the largest luma and chroma differences, 1000 where coverage differs.
struct Diff {
  int luma = 0, chroma = 0;
};
Diff CompareTile(kel_vc_GlRenderer* r, int image, const Model& model, int rotation) {
  const Tile& t = model.t;
  const bool turned = rotation == 90;
  rtest::Img out(turned ? t.h : t.w, turned ? t.w : t.h, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(r, &out.img, image, nullptr));
  Diff worst;
  for (int py = 0; py < t.h; ++py)
    for (int px = 0; px < t.w; ++px) {
      const int got = turned ? out.at(t.h - 1 - py, px) : out.at(px, py);
      const int want = model.luma[static_cast<size_t>(py) * t.w + px];
      worst.luma = std::max(worst.luma, (got == 0) != (want == 0) ? 1000 : std::abs(got - want));
    }
  for (int qy = 0; qy < t.h / 2; ++qy)
    for (int qx = 0; qx < t.w / 2; ++qx)
      for (int b = 0; b < 2; ++b) {
        const int got = turned ? out.c(t.h / 2 - 1 - qy, qx, b) : out.c(qx, qy, b);
        const int want = model.chroma[2 * (static_cast<size_t>(qy) * (t.w / 2) + qx) + b];
        worst.chroma = std::max(worst.chroma, (got == 0) != (want == 0) ? 1000 : std::abs(got - want));
      }
  return worst;
}

constexpr int kCanvasW = 256, kCanvasH = 160;

kel_com_Status Draw(kel_vc_GlRenderer* r, int image, const Tile& t, int slot, const Mesh& m, const kel_vc_Transform& map,
                    int rotation, double maskStrength) {
  const kel_vc_Transform rot = RotationFor(rotation);
  return kel_vc_GlRenderer_drawMeshBlend(r, image, t.w, t.h, slot, m.nodes.data(), &map, &rot, maskStrength, m.stride,
                                         m.rows, t.x * 4096, t.y * 4096, t.x / kGrid, (t.x + t.w) / kGrid, t.y / kGrid,
                                         (t.y + t.h) / kGrid, rotation);
}

// --- Composites ----------------------------------------------------------------

TEST(MeshBlend, CompositesEqualTheModelOfTheWrittenBlend) {
  struct Case {
    const char* name;
    int slots;
    double scale;      // 1 with whole offsets: every sample at a texel centre
    double fraction;   // added to the offsets
    int maskShift;     // 0: the mask too is sampled at texel centres (luma)
    double strength;
    int rotation;
    int lumaTolerance, chromaTolerance;
  } cases[] = {
      {"one slot over an empty tile", 1, 1.0, 0, 0, 0.0, 0, 1, 1},
      // Chroma samples the mask at the centre of a 2x2 block, between mask
      // texels: filtered, so within 2.
      {"five slots at texel centres", 5, 1.0, 0, 0, 1.0, 0, 1, 2},
      {"five slots at texel centres, turned 90", 5, 1.0, 0, 0, 1.0, 90, 1, 2},
      // Mask strength 0 steepens the mask twelvefold, and with it the
      // filter's rounding in chroma.
      {"five slots, mask strength 0", 5, 1.0, 0, 0, 0.0, 0, 1, 8},
      {"five slots, bilinear", 5, 0.9, 0.37, 2, 1.0, 0, 2, 2},
      {"five slots, bilinear, turned 90", 5, 0.9, 0.37, 2, 1.0, 90, 2, 2},
  };
  const double offsets[5][2] = {{60, 30}, {86, 44}, {110, 26}, {74, 58}, {98, 40}};
  const Tile tile = {64, 32, 96, 64};
  RendererScope s;
  int image = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model(tile);
    ++image;  // a fresh tile per case
    for (int k = 0; k < c.slots; ++k) {
      Slot slot(offsets[k][0] + c.fraction, offsets[k][1] + c.fraction, c.scale, 64, 48,
                c.maskShift ? 24 : 96, c.maskShift ? 18 : 72, c.maskShift, 11 + k);
      ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &slot.frame.img, k));
      ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &slot.mask.img, k + 10));
      // A colour reference is bound too; it does not enter the blend.
      StridedImage reference(8, 6, 8, 8);
      ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &reference.img, k + 20));
      const Mesh mesh(kCanvasW, kCanvasH, slot.offX, slot.offY, slot.scale, 64, 48);
      ASSERT_EQ(KEL_COM_OK, Draw(&s.r, image, tile, k, mesh, MapFor(slot, tile), c.rotation, c.strength));
      model.draw(slot, mesh, c.strength);
    }
    const Diff diff = CompareTile(&s.r, image, model, c.rotation);
    EXPECT_LE(diff.luma, c.lumaTolerance);
    EXPECT_LE(diff.chroma, c.chromaTolerance);
  }
}

// A read-back takes from GL only the box the mesh passes painted and writes
// the rest as decoded zeros: every byte must equal a read of the whole tile,
// in each output orientation, for boxes at odd pixels and at the tile's edges.
TEST(MeshBlend, AReadOfThePaintedBoxEqualsAReadOfTheWholeTile) {
  const double offsets[3][2] = {{-21, 13}, {37, 9}, {71, 29}};
  const Tile tile = {7, 5, 102, 70};
  RendererScope s(64);
  for (int k = 0; k < 3; ++k) {
    Slot slot(offsets[k][0], offsets[k][1], 0.9, 64, 48, 24, 18, 2, 5 + k);
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &slot.frame.img, k));
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &slot.mask.img, k + 10));
  }
  int image = 40;
  for (int rotation : {0, 90, 180, 270}) {
    for (int slots = 1; slots <= 3; ++slots) {
      SCOPED_TRACE(::testing::Message() << "rotation " << rotation << ", slots " << slots);
      ++image;
      for (int k = 0; k < slots; ++k) {
        Slot slot(offsets[k][0], offsets[k][1], 0.9, 64, 48, 24, 18, 2, 5 + k);
        const Mesh mesh(kCanvasW, kCanvasH, slot.offX, slot.offY, slot.scale, 64, 48);
        // Only the nodes around the slot's drawn cells, as the compositor passes them.
        int c0 = mesh.stride, c1 = -1, r0 = mesh.rows, r1 = -1;
        for (int j = tile.y / kGrid; j < (tile.y + tile.h) / kGrid; ++j)
          for (int i = tile.x / kGrid; i < (tile.x + tile.w) / kGrid; ++i)
            if (mesh.cellDrawn(i, j)) c0 = std::min(c0, i), c1 = std::max(c1, i + 1), r0 = std::min(r0, j), r1 = std::max(r1, j + 1);
        ASSERT_LT(c0, c1);
        const kel_vc_Transform map = MapFor(slot, tile), rot = RotationFor(rotation);
        ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawMeshBlend(&s.r, image, tile.w, tile.h, k, mesh.nodes.data(), &map, &rot,
                                                              1.0, mesh.stride, mesh.rows, tile.x * 4096, tile.y * 4096,
                                                              c0, c1, r0, r1, rotation));
      }
      ASSERT_EQ(1, s.r.painted[image].known);
      const bool turned = rotation == 90 || rotation == 270;
      rtest::Img part(turned ? tile.h : tile.w, turned ? tile.w : tile.h, KEL_COM_PF_YUV420_SEMIPLANAR);
      rtest::Img whole(part.img.width, part.img.height, KEL_COM_PF_YUV420_SEMIPLANAR);
      memset(part.img.plane[0], 77, static_cast<size_t>(part.img.stride[0]) * part.img.height);
      memset(part.img.plane[1], 77, static_cast<size_t>(part.img.stride[1]) * part.chromaRows());
      ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &part.img, image, nullptr));
      s.r.painted[image].known = 0;
      ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &whole.img, image, nullptr));
      EXPECT_EQ(rtest::Luma(whole), rtest::Luma(part));
      EXPECT_EQ(rtest::Chroma(whole), rtest::Chroma(part));
      int painted = 0;
      for (uint8_t v : rtest::Luma(whole)) painted += v != 0;
      EXPECT_GT(painted, 0);
      EXPECT_LT(painted, tile.w * tile.h);
    }
  }
}

TEST(MeshBlend, AnIdentityMeshAtFullWeightReproducesTheFrame) {
  RendererScope s;
  const Tile tile = {0, 0, 64, 48};
  for (int k = 0; k < 2; ++k) {
    StridedImage frame(64, 48, 70, 66);
    std::mt19937 rng(3 + k);
    for (auto& b : frame.bytes) b = static_cast<uint8_t>(1 + rng() % 255);
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, k));
    const Mesh mesh(64, 48, 0, 0, 1.0, 64, 48);
    kel_vc_Transform id;
    kel_vc_Transform_setIdentity(&id);
    ASSERT_EQ(KEL_COM_OK, Draw(&s.r, 30, tile, k, mesh, id, 0, 0.0));
    // The second frame, over the first, replaces it exactly.
    rtest::Img out(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &out.img, 30, nullptr));
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) wrong += out.at(x, y) != frame.y(x, y);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 64; ++x) wrong += out.c(x / 2, y, x & 1) != frame.c(x, y);
    EXPECT_EQ(0, wrong) << "frame " << k;
  }
}

// --- Coverage, storage, refusals ---------------------------------------------------

TEST(MeshBlend, AMeshWithHolesCoversExactlyItsDrawnCells) {
  RendererScope s;
  StridedImage frame(48, 40, 48, 48);
  memset(frame.bytes.data(), 200, frame.bytes.size());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
  // Nodes just short of whole pixels (origin + k * 8 pixels + 4095/4096): they
  // must land on the pixel they fall in, not the next.
  const int ox = 64 * 4096, oy = 32 * 4096;
  const int cols = 6, rows = 5;
  std::vector<kel_vc_MeshNode> nodes(cols * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      kel_vc_MeshNode& n = nodes[j * cols + i];
      n = {(8 * i) << 12, (8 * j) << 12, ox + ((8 * i) << 12) + 4095, oy + ((8 * j) << 12) + 4095, 255, 8};
    }
  nodes[1 * cols + 2].weight = -1;  // removes the four cells around it
  for (int i : {4, 5}) nodes[3 * cols + i].weight = 0;
  for (int i : {4, 5}) nodes[4 * cols + i].weight = 0;  // one all-zero cell
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawMeshBlend(&s.r, 30, 48, 40, 0, nodes.data(), &id, &id, 0, cols, rows, ox,
                                                        oy, 0, cols - 1, 0, rows - 1, 0));
  rtest::Img out(48, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &out.img, 30, nullptr));
  auto drawn = [&](int i, int j) {
    const int w[4] = {nodes[j * cols + i].weight, nodes[j * cols + i + 1].weight, nodes[(j + 1) * cols + i].weight,
                      nodes[(j + 1) * cols + i + 1].weight};
    return w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && w[3] >= 0 && (w[0] | w[1] | w[2] | w[3]) != 0;
  };
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 48; ++x) {
      const bool in = x < 40 && y < 32 && drawn(x / 8, y / 8);
      wrong += out.at(x, y) != (in ? 200 : 0);
      if (x % 2 == 0 && y % 2 == 0) wrong += out.c(x / 2, y / 2, 0) != (in ? 200 : 0);
    }
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(200, out.at(0, 0));  // the node at origin + 4095/4096 starts pixel 0
}

TEST(MeshBlend, TheFirstDrawClearsTheTileAndLaterOnesDoNot) {
  RendererScope s;
  StridedImage frame(16, 16, 16, 16);
  memset(frame.bytes.data(), 90, frame.bytes.size());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  auto cell = [](int x, int y) {
    std::vector<kel_vc_MeshNode> n(4);
    for (int k = 0; k < 4; ++k)
      n[k] = {(k & 1) * 8 << 12, (k >> 1) * 8 << 12, (x + (k & 1) * 8) << 12, (y + (k >> 1) * 8) << 12, 255, 8};
    return n;
  };
  // Storage left behind by someone else must not show through the first draw.
  std::vector<uint8_t> junk(32 * 16 * 4, 0xEE);
  rendertest::FillTexture(&s.r, 60, GL_RG8, GL_RG, 32, 16, junk.data());
  s.r.sizes[60] = {0, 0};
  const std::vector<kel_vc_MeshNode> a = cell(0, 0), b = cell(16, 8);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawMeshBlend(&s.r, 30, 32, 16, 0, a.data(), &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawMeshBlend(&s.r, 30, 32, 16, 0, b.data(), &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
  // The programs read the tile's current value from a copy, never from the
  // texture they render into (a feedback loop GL ES leaves undefined).
  GLint unit3 = 0;
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit3);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_NE(static_cast<GLint>(s.tex(30, 0)), unit3);
  EXPECT_NE(static_cast<GLint>(s.tex(30, 1)), unit3);
  rtest::Img out(32, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &out.img, 30, nullptr));
  EXPECT_EQ(90, out.at(7, 7));    // first cell, still there after the second draw
  EXPECT_EQ(90, out.at(16, 8));   // second cell
  EXPECT_EQ(0, out.at(20, 2));    // never drawn: cleared, not junk
  EXPECT_EQ(0, out.c(10, 1, 0));
  EXPECT_EQ(90, out.c(3, 3, 1));
}

TEST(MeshBlend, RotationNinetyGivesTurnedTextureSizesAndViewports) {
  RendererScope s;
  StridedImage frame(16, 16, 16, 16);
  memset(frame.bytes.data(), 70, frame.bytes.size());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
  std::vector<kel_vc_MeshNode> n(4);
  for (int k = 0; k < 4; ++k) n[k] = {(k & 1) * 8 << 12, (k >> 1) * 8 << 12, (k & 1) * 8 << 12, (k >> 1) * 8 << 12, 255, 8};
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  const kel_vc_Transform rot = RotationFor(90);
  ASSERT_EQ(KEL_COM_OK,
            kel_vc_GlRenderer_drawMeshBlend(&s.r, 33, 4096, 1000, 0, n.data(), &id, &rot, 0, 2, 2, 0, 0, 0, 1, 0, 1, 90));
  EXPECT_EQ(1000, s.r.sizes[66].width);
  EXPECT_EQ(4096, s.r.sizes[66].height);
  EXPECT_EQ(500, s.r.sizes[67].width);
  EXPECT_EQ(2048, s.r.sizes[67].height);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);  // the luma pass runs last
  EXPECT_EQ(1000, viewport[2]);
  EXPECT_EQ(4096, viewport[3]);
  // The canvas's top-left 8x8 lands at the top right of the turned tile, in
  // luma and (at half size) chroma.
  const std::vector<uint8_t> luma = rendertest::ReadTexture(s.tex(33, 0), 1000, 16);
  const std::vector<uint8_t> chroma = rendertest::ReadTexture(s.tex(33, 1), 500, 8);
  EXPECT_NE(0, luma[4 * (7 * 1000 + 999)]);
  EXPECT_NE(0, luma[4 * (0 * 1000 + 992)]);
  EXPECT_EQ(0, luma[4 * (8 * 1000 + 999)]);
  EXPECT_EQ(0, luma[4 * (0 * 1000 + 991)]);
  EXPECT_NE(0, chroma[4 * (3 * 500 + 496)]);
  EXPECT_EQ(0, chroma[4 * (4 * 500 + 499)]);
  EXPECT_EQ(0, chroma[4 * (0 * 500 + 495)]);
}

TEST(MeshBlend, IndicesBeyondTheRendererOrTheMeshAreRefused) {
  RendererScope s;
  StridedImage frame(16, 16, 16, 16);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
  std::vector<kel_vc_MeshNode> n(9);
  for (auto& node : n) node.weight = 255;
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  struct Case {
    const char* name;
    int tile, slot, stride, rows, c0, c1, r0, r1;
    kel_com_Status expected;
  } cases[] = {
      {"tile beyond the renderer", rendertest::kImages, 0, 3, 3, 0, 2, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"tile among the slot images", 29, 0, 3, 3, 0, 2, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"slot without mask and reference", 30, 10, 3, 3, 0, 2, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative slot", 30, -1, 3, 3, 0, 2, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"columns beyond the row", 30, 0, 3, 3, 1, 3, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"rows beyond the mesh", 30, 0, 3, 3, 0, 2, 1, 3, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative first column", 30, 0, 3, 3, -1, 2, 0, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"more vertices than 16-bit indices", 30, 0, 300, 300, 0, 299, 0, 299, KEL_COM_ERROR_BAD_ARGUMENT},
      {"one column draws nothing", 30, 0, 3, 3, 1, 1, 0, 2, KEL_COM_OK},
      {"one row draws nothing", 30, 0, 3, 3, 0, 2, 2, 2, KEL_COM_OK},
      {"an empty range draws nothing", 30, 0, 3, 3, 2, 1, 0, 2, KEL_COM_OK},
      {"a slot never uploaded", 30, 1, 3, 3, 0, 2, 0, 2, KEL_COM_ERROR_BAD_STATE},
  };
  std::vector<kel_vc_MeshNode> big(300 * 300);
  for (const Case& c : cases) {
    const kel_vc_MeshNode* nodes = c.stride == 300 ? big.data() : n.data();
    EXPECT_EQ(c.expected, kel_vc_GlRenderer_drawMeshBlend(&s.r, c.tile, 16, 16, c.slot, nodes, &id, &id, 0, c.stride,
                                                          c.rows, 0, 0, c.c0, c.c1, c.r0, c.r1, 0))
        << c.name;
  }
  EXPECT_EQ(0, s.r.sizes[60].width);  // nothing drew, nothing got storage
}

}  // namespace

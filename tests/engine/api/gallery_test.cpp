// kel-test-labels: slow
// kel-test-libs: kel_opencv opencv_imgcodecs
// Gallery metadata after an end: the APP1 segment is put into a small JPEG
// and read back by exiv2, an XMP reader written by others, and the packet is
// checked by xmllint. Every GPano field must equal the gallery record, and
// the caller's dates come back as given, quotes and markup included.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/api/end.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "tests/engine/api/core_fixture.h"
#include "tests/engine/finish/loop_closure_canvas.h"

namespace {

using coretest::Engine;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (rc != 0) out += "\n<exit " + std::to_string(rc) + ">";
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/kel_gallery_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { Shell("rm -rf '" + path + "'"); }
};

// A small JPEG with the segment right after its start-of-image marker.
std::string WriteJpeg(const std::string& dir, const std::vector<uint8_t>& app1) {
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", cv::Mat(16, 32, CV_8UC3, cv::Scalar(40, 120, 200)), jpeg);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  const std::string path = dir + "/pano.jpg";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  return path;
}

// Xmp.GPano.* keys and their values as exiv2 reads them.
std::map<std::string, std::string> ReadGPano(const std::string& jpeg) {
  std::map<std::string, std::string> v;
  const std::string out = Shell("exiv2 -q -PXkv '" + jpeg + "' 2>&1");
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    const std::string prefix = "Xmp.GPano.";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t space = line.find(' ');
    const size_t value = line.find_first_not_of(' ', space);
    v[line.substr(prefix.size(), space - prefix.size())] = value == std::string::npos ? "" : line.substr(value);
  }
  return v;
}

bool XmlWellFormed(const std::string& dir, const std::vector<uint8_t>& app1) {
  const std::string path = dir + "/packet.xml";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(app1.data()) + 33, app1.size() - 33);
  return Shell("xmllint --noout '" + path + "' 2>&1").empty();
}

// Every GPano field as exiv2 reads it against the gallery record; the
// largest valid interior rectangle is rectW x rectH.
void CheckFields(const std::string& dir, const std::vector<uint8_t>& app1, const KelvraVistacraft3_GalleryInfo& info,
                 const char* first, const char* last, int rectW, int rectH) {
  EXPECT_TRUE(XmlWellFormed(dir, app1));
  std::map<std::string, std::string> g = ReadGPano(WriteJpeg(dir, app1));
  EXPECT_EQ(16u, g.size());
  EXPECT_EQ("True", g["UsePanoramaViewer"]);
  EXPECT_EQ("equirectangular", g["ProjectionType"]);
  EXPECT_EQ("0.0", g["PoseHeadingDegrees"]);
  EXPECT_EQ(std::to_string(info.cropped_left), g["CroppedAreaLeftPixels"]);
  EXPECT_EQ(std::to_string(info.full_width), g["FullPanoWidthPixels"]);
  EXPECT_EQ(first, g["FirstPhotoDate"]);
  EXPECT_EQ(std::to_string(info.cropped_height), g["CroppedAreaImageHeightPixels"]);
  EXPECT_EQ(std::to_string(info.full_height), g["FullPanoHeightPixels"]);
  EXPECT_EQ("40", g["SourcePhotosCount"]);
  EXPECT_EQ(std::to_string(info.cropped_width), g["CroppedAreaImageWidthPixels"]);
  EXPECT_EQ(last, g["LastPhotoDate"]);
  EXPECT_EQ(std::to_string(info.cropped_top), g["CroppedAreaTopPixels"]);
  EXPECT_EQ("0", g["LargestValidInteriorRectLeft"]);
  EXPECT_EQ(std::to_string(info.cropped_top), g["LargestValidInteriorRectTop"]);
  EXPECT_EQ(std::to_string(rectW), g["LargestValidInteriorRectWidth"]);
  EXPECT_EQ(std::to_string(rectH), g["LargestValidInteriorRectHeight"]);
}

// How a capture of the synthetic canvas ends: the end mode, the direction
// code, the caller's swept angle (0: none), and whether the canvas is left
// unpainted, so that a closure has nothing to match and fails.
struct EndCase {
  int32_t mode, code;
  double swept;
  bool blank;
};

struct Ended {
  Engine e;
  lctest::Canvas canvas;
  // Ends a capture of the synthetic canvas: a caller's angle of 355 closes
  // it into one turn; without one the position gives about 180 degrees.
  explicit Ended(bool turn) : Ended(EndCase{0, 6, turn ? 355.0 : 0.0, false}) {}
  explicit Ended(const EndCase& k)
      : e(6, 0, 192, 144), canvas(lctest::kPeriod, lctest::kW, lctest::kH, 7.0, 4.0, false) {
    const bool turn = k.mode == 0 && k.code == 6 && k.swept >= 350 && !k.blank;
    EXPECT_EQ(0u, kelvra_Vistacraft_setCpuSettings(&e.state, 4, 0));
    EXPECT_EQ(0u, kelvra_Vistacraft_start(&e.state));
    kelvra_Vistacraft_State* s = e.state;
    kel_com_ImagePlanes planes;
    memset(&planes, 0, sizeof planes);
    planes.two.plane[0] = canvas.img.img.plane[0];
    planes.two.plane[1] = canvas.img.img.plane[1];
    planes.two.stride[0] = canvas.img.img.stride[0];
    planes.two.stride[1] = canvas.img.img.stride[1];
    EXPECT_EQ(0u, kel_com_Image_configure(&s->outputImage, lctest::kW, lctest::kH, &planes,
                                          KEL_COM_PF_YVU420_SEMIPLANAR));
    kel_vc_Core_stop(&s->core);
    kel_vc_Core_destroy(&s->core);
    if (k.blank)
      for (int y = 0; y < lctest::kH; ++y) memset(canvas.img.row(0, y), 0, lctest::kW);
    s->directionCode = k.code;
    s->sweptAngle = k.swept;
    s->maxSweep = 288;
    s->frameCount = 40;
    const kel_com_Rect bounds = {0, 8, lctest::kW, lctest::kH - 8};
    int32_t endStatus = 2;
    const double px = k.swept >= 350 ? 1105.8 : 96 + lctest::kW * 180.0 / 288;
    const bool closureFails = k.blank && k.mode == 0 && k.code == 6 && k.swept >= 350;
    EXPECT_EQ(closureFails ? KEL_COM_ERROR_FAILED : KEL_COM_OK, kel_vc_End_finish(s, k.mode, px, &bounds, &endStatus));
    EXPECT_EQ(turn ? 0 : 1, endStatus);
  }
};

TEST(Gallery, ExivReadsEveryFieldOfTheClosedAndTheOpenCapture) {
  TempDir dir;
  ASSERT_FALSE(Shell("command -v exiv2").empty()) << "exiv2 is needed (scripts/install-deps.sh)";
  ASSERT_FALSE(Shell("command -v xmllint").empty()) << "xmllint is needed (scripts/install-deps.sh)";
  const char* first = "2026:12:14 10:00:00 \"north\" <a> & 'b'";
  const char* last = "2026:12:14 10:00:09";
  for (bool turn : {true, false}) {
    SCOPED_TRACE(turn ? "closed turn" : "open sweep");
    Ended end(turn);
    int32_t clip[4];
    ASSERT_EQ(0u, kelvra_Vistacraft_getClippingRect(&end.e.state, clip));
    std::vector<uint8_t> app1(4096);
    int32_t length = 4096;
    KelvraVistacraft3_GalleryInfo info;
    ASSERT_EQ(0u, kelvra_Vistacraft_getGalleryData(&end.e.state, app1.data(), &length, clip, first, last, &info));
    app1.resize(length);
    EXPECT_EQ(length - 2, app1[2] * 256 + app1[3]);
    EXPECT_LT(length, 1300);
    const int w = clip[2] - clip[0], h = clip[3] - clip[1];
    if (turn) {
      EXPECT_NEAR(lctest::kPeriod, w, 8);
      EXPECT_EQ(w, info.full_width);
      EXPECT_EQ(w / 2, info.full_height);
    } else {
      // From the diagonal view angle: pixels per half turn.
      const double p = std::sqrt(192.0 * 192 + 144.0 * 144) / (end.e.state->diagonalAngle * M_PI / 180) * M_PI;
      const int fw = static_cast<int>(2 * p) & ~1, fh = static_cast<int>(p) & ~1;
      EXPECT_EQ(fw >= w ? fw : w, info.full_width);
      EXPECT_EQ(fw >= w ? fh : static_cast<int>(static_cast<int64_t>(fh) * w / fw), info.full_height);
    }
    CheckFields(dir.path, app1, info, first, last, w, h);
    EXPECT_EQ(w, info.cropped_width);
    EXPECT_EQ(h, info.cropped_height);

    // The uncropped variant: the whole panorama is the cropped area.
    std::vector<uint8_t> full(4096);
    length = 4096;
    KelvraVistacraft3_GalleryInfo whole;
    ASSERT_EQ(0u, kelvra_Vistacraft_getGalleryDataFull(&end.e.state, full.data(), &length, clip, first, last, &whole));
    full.resize(length);
    int fw = w, fh = w / 2;
    if (!turn) {
      const double p = std::sqrt(192.0 * 192 + 144.0 * 144) / (end.e.state->diagonalAngle * M_PI / 180) * M_PI;
      fw = static_cast<int>(2 * p) & ~1;
      fh = static_cast<int>(p) & ~1;
      if (fw < w) {
        fh = static_cast<int>(static_cast<int64_t>(w) * fh / fw);
        fw = w;
      }
    }
    EXPECT_EQ(fw, whole.full_width);
    EXPECT_EQ(fh, whole.full_height);
    EXPECT_EQ(0, whole.cropped_left);
    EXPECT_EQ(0, whole.cropped_top);
    EXPECT_EQ(fw, whole.cropped_width);
    EXPECT_EQ(fh, whole.cropped_height);
    CheckFields(dir.path, full, whole, first, last, fw, fh);
  }
}

TEST(Gallery, ATurnTrimmedWithoutClosureIsAsWideAsItsClipInBothVariants) {
  // A sweep trimmed to exactly 360 degrees, or one the caller measured at
  // exactly 360, spans one turn across its clip whether or not it was
  // closed: the full panorama is the clip's width and half that high, in the
  // cropped geometry and in the uncropped one. The half-turn estimate from
  // the view angle must not decide it, neither when it is narrower than the
  // clip nor when it is wider (a view angle of 30 degrees).
  struct Case {
    const char* name;
    EndCase end;
    bool trimmed;
  };
  const Case cases[] = {
      {"caller's 340 degrees trimmed", {0, 6, 340.0, false}, true},
      {"closure failed, trimmed", {0, 6, 355.0, true}, true},
      {"end mode 1, caller's 360 degrees", {1, 6, 360.0, false}, false},
      {"vertical sweep, caller's 360 degrees", {0, 3, 360.0, false}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ended end(k.end);
    ASSERT_EQ(1, end.e.state->endStatus);
    ASSERT_EQ(360.0, end.e.state->sweptAngle);
    int32_t clip[4];
    ASSERT_EQ(0u, kelvra_Vistacraft_getClippingRect(&end.e.state, clip));
    const int w = clip[2] - clip[0], h = clip[3] - clip[1];
    // The trim keeps 360 of the swept angle plus 0.65 of the vertical view.
    const int bounds = lctest::kW, trimmedWidth = static_cast<int>(bounds / (k.end.swept + 0.65 * 47.0) * 360.0);
    EXPECT_EQ(k.trimmed ? trimmedWidth : bounds, w);
    const double ownAngle = end.e.state->diagonalAngle;
    for (double angle : {ownAngle, 30.0}) {
      SCOPED_TRACE(angle);
      end.e.state->diagonalAngle = angle;
      const double p = std::sqrt(192.0 * 192 + 144.0 * 144) / (angle * M_PI / 180) * M_PI;
      EXPECT_EQ(angle == 30.0, (static_cast<int>(2 * p) & ~1) > w) << "the estimate must fall on both sides";
      for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "uncropped" : "cropped");
        std::vector<uint8_t> app1(4096);
        int32_t length = 4096;
        KelvraVistacraft3_GalleryInfo info;
        const auto fn = full ? kelvra_Vistacraft_getGalleryDataFull : kelvra_Vistacraft_getGalleryData;
        ASSERT_EQ(0u, fn(&end.e.state, app1.data(), &length, clip, "a", "b", &info));
        const int W = w, H = w / 2;
        EXPECT_EQ(W, info.full_width);
        EXPECT_EQ(H, info.full_height);
        EXPECT_EQ(0, info.cropped_left);
        EXPECT_EQ(full ? 0 : (H - h) / 2, info.cropped_top);
        EXPECT_EQ(full ? W : w, info.cropped_width);
        EXPECT_EQ(full ? H : h, info.cropped_height);
        const std::string packet(app1.begin(), app1.begin() + length);
        EXPECT_NE(std::string::npos, packet.find("GPano:FullPanoWidthPixels=\"" + std::to_string(W) + "\""));
        EXPECT_NE(std::string::npos, packet.find("GPano:FullPanoHeightPixels=\"" + std::to_string(H) + "\""));
      }
    }
  }
}

TEST(Gallery, DatesOfThousandsOfCharactersAreLeftOutWithinTheCapacity) {
  TempDir dir;
  Ended end(false);
  int32_t clip[4];
  ASSERT_EQ(0u, kelvra_Vistacraft_getClippingRect(&end.e.state, clip));
  struct Case {
    std::string first, last;
    bool firstKept, lastKept;
  };
  const std::string long4000(4000, '7');
  const std::string quotes(1000, '"');  // 6000 characters once escaped
  const std::vector<Case> cases = {
      {long4000, long4000, false, false},
      {"d1", long4000, true, false},
      {quotes, "d2", false, true},
      {std::string(3000, '&'), "d2", false, true},
  };
  for (const Case& c : cases) {
    // Exactly the capacity, and no byte beyond it (ASan watches the heap).
    std::vector<uint8_t>* app1 = new std::vector<uint8_t>(4096, 0xAB);
    int32_t length = 4096;
    KelvraVistacraft3_GalleryInfo info;
    ASSERT_EQ(0u, kelvra_Vistacraft_getGalleryData(&end.e.state, app1->data(), &length, clip, c.first.c_str(),
                                                   c.last.c_str(), &info));
    ASSERT_LE(length, 4096);
    app1->resize(length);
    EXPECT_EQ(length - 2, (*app1)[2] * 256 + (*app1)[3]);
    EXPECT_TRUE(XmlWellFormed(dir.path, *app1));
    std::map<std::string, std::string> g = ReadGPano(WriteJpeg(dir.path, *app1));
    EXPECT_EQ(c.firstKept, g.count("FirstPhotoDate") == 1);
    EXPECT_EQ(c.lastKept, g.count("LastPhotoDate") == 1);
    if (c.firstKept) { EXPECT_EQ(c.first, g["FirstPhotoDate"]); }
    if (c.lastKept) { EXPECT_EQ(c.last, g["LastPhotoDate"]); }
    EXPECT_EQ(std::to_string(info.full_width), g["FullPanoWidthPixels"]);
    EXPECT_EQ("equirectangular", g["ProjectionType"]);
    delete app1;
  }
}

TEST(Gallery, NoHalfTurnWidthGivesNoHeightInsteadOfADivisionByZero) {
  // A view angle so wide that less than a pixel spans half a turn.
  Ended end(false);
  end.e.state->diagonalAngle = 1e12;
  const int32_t clip[4] = {0, 0, 300, 100};
  for (bool full : {false, true}) {
    std::vector<uint8_t> app1(4096);
    int32_t length = 4096;
    KelvraVistacraft3_GalleryInfo info;
    const auto fn = full ? kelvra_Vistacraft_getGalleryDataFull : kelvra_Vistacraft_getGalleryData;
    ASSERT_EQ(0u, fn(&end.e.state, app1.data(), &length, clip, "a", "b", &info));
    EXPECT_EQ(300, info.full_width);
    EXPECT_EQ(0, info.full_height);
  }
}

}  // namespace

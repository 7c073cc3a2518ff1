// kel-test-libs: kel_tools
// Picture files of the tools: the JPEG writer puts the gallery segment right
// after SOI byte for byte and libjpeg reads it back; colour conversions follow
// the JFIF (BT.601 full-range) equations; bad data is refused with a message.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

// libjpeg's header needs the stdio types first.
#include <jpeglib.h>

#include <string>
#include <vector>

#include "tools/capture/image_io.h"
#include "tools/sweep/sweep.h"
#include "tools/sweep/yuv.h"

namespace {

using kel_tool::Nv21;
using kel_tool::RgbImage;

// The folder is KEL_TEST_TMP or /tmp; mkdir's failure on an existing folder is ignored.
std::string tmpPath(const std::string& name) {
  const char* base = getenv("KEL_TEST_TMP");
  std::string dir = base != nullptr ? base : "/tmp";
  mkdir(dir.c_str(), 0755);
  return dir + "/image_io_" + name;
}

// A segment shaped like the gallery writer's: marker, length, XMP signature, text.
std::vector<uint8_t> app1Segment(const std::string& text) {
  static const char kSignature[] = "http://ns.adobe.com/xap/1.0/";
  // sizeof counts the signature's terminating zero, so the body is 28 signature characters, one
  // zero byte, then the text.
  const std::string body = std::string(kSignature, sizeof kSignature) + text;  // with the signature's zero byte
  std::vector<uint8_t> s(4 + body.size());
  s[0] = 0xFF;
  s[1] = 0xE1;
  // The big-endian length counts its own two bytes plus the body but not the 0xFF 0xE1 marker; for
  // "text" the body is 33 bytes, the segment 37, and the length 35 (0x00 0x23).
  s[2] = (uint8_t)((s.size() - 2) >> 8);
  s[3] = (uint8_t)(s.size() - 2);
  std::copy(body.begin(), body.end(), s.begin() + 4);
  return s;
}

Nv21 testFrame() {
  kel_tool::SweepSettings settings;
  settings.width = 160;
  settings.height = 120;
  Nv21 f;
  kel_tool::Sweep(settings).renderFrame(3, true, &f);
  return f;
}

// The APP1 segments libjpeg itself finds in a file, payload after the length.
std::vector<std::vector<uint8_t>> app1SeenByLibjpeg(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a libjpeg error, so a malformed file here
  // aborts the test run rather than returning.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), (unsigned long)jpeg.size());
  // APP1 payloads up to 0xFFFF bytes are kept on marker_list after jpeg_read_header; the saved
  // data excludes the marker and its length bytes.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  std::vector<std::vector<uint8_t>> out;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    out.emplace_back(m->data, m->data + m->data_length);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(JpegWriter, SegmentFollowsSoiAndThePictureDecodesToTheFrame) {
  const Nv21 frame = testFrame();
  const std::vector<uint8_t> app1 = app1Segment("<x:xmpmeta>GPano:FullPanoWidthPixels=\"2010\"</x:xmpmeta>\n");
  struct Case {
    const char* name;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"whole frame", 0, 0, 160, 120},
      {"even crop", 10, 6, 150, 112},
      // An odd crop takes each pixel's chroma from the frame's own 2x2 block,
      // but JPEG re-sites it onto blocks of the crop: luma alone is exact there.
      {"odd crop", 11, 7, 150, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(kel_tool::encodeJpeg(frame, c.x0, c.y0, c.x1, c.y1, 95, app1, &jpeg, &error)) << error;

    // The file must hold more than the two SOI bytes plus the segment for the slice below to stay
    // in range.
    ASSERT_GT(jpeg.size(), app1.size() + 2);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // Bytes 2 onward must equal the whole segment, proving it sits directly after SOI with nothing
    // in between.
    EXPECT_EQ(std::vector<uint8_t>(jpeg.begin() + 2, jpeg.begin() + 2 + app1.size()), app1);
    const auto seen = app1SeenByLibjpeg(jpeg);
    ASSERT_EQ(seen.size(), 1u);
    // libjpeg must find exactly one APP1, and its payload must equal the segment minus its four
    // marker and length bytes.
    EXPECT_EQ(seen[0], std::vector<uint8_t>(app1.begin() + 4, app1.end()));

    int w = 0, h = 0;
    std::vector<uint8_t> ycc;
    ASSERT_TRUE(kel_tool::decodeJpegYcc(jpeg, &w, &h, &ycc, &error)) << error;
    ASSERT_EQ(w, c.x1 - c.x0);
    ASSERT_EQ(h, c.y1 - c.y0);
    double sumY = 0, sumC = 0;
    int maxY = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &ycc[((size_t)y * w + x) * 3];
        // Luma is compared with the frame's Y plane at the crop offset, row stride frame.width.
        const int dy = std::abs(p[0] - frame.y[(size_t)(y + c.y0) * frame.width + x + c.x0]);
        sumY += dy;
        maxY = std::max(maxY, dy);
        sumC += std::abs(p[1] - frame.u(x + c.x0, y + c.y0)) + std::abs(p[2] - frame.v(x + c.x0, y + c.y0));
      }
    // Quality 95: JPEG error only.
    EXPECT_LT(sumY / (w * h), 1.5);
    EXPECT_LT(maxY, 24);
    // Chroma is only checked when the crop starts on even coordinates, where its 2x2 blocks line
    // up with the frame's.
    if (c.x0 % 2 == 0 && c.y0 % 2 == 0) {
      // Two chroma samples per pixel, hence the mean over 2*w*h.
      EXPECT_LT(sumC / (2.0 * w * h), 1.5);
    }
  }
}

TEST(JpegWriter, RefusesBadSegmentsAndRectanglesWithoutOutput) {
  const Nv21 frame = testFrame();
  std::vector<uint8_t> good = app1Segment("text");
  std::vector<uint8_t> wrongMarker = good, shortLength = good, longLength = good;
  wrongMarker[1] = 0xE0;
  // Lowering the low length byte (0x23 to 0x22 for "text") makes the declared length disagree with
  // the segment size by one.
  shortLength[3] -= 1;
  longLength[3] += 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> app1;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"APP0 marker", wrongMarker, 0, 0, 160, 120},    {"length one short", shortLength, 0, 0, 160, 120},
      {"length one long", longLength, 0, 0, 160, 120}, {"three bytes", {0xFF, 0xE1, 0}, 0, 0, 160, 120},
      {"empty rectangle", good, 10, 10, 10, 50},       {"rectangle past the right edge", good, 0, 0, 161, 120},
      {"negative corner", good, -2, 0, 100, 100},
  };
  for (const Case& c : cases) {
    // Non-empty output is set beforehand so the test can see that a refusal leaves it untouched.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(kel_tool::encodeJpeg(frame, c.x0, c.y0, c.x1, c.y1, 90, c.app1, &out, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>({1, 2, 3})) << c.name;
  }
}

TEST(Colour, Bt601FullRangeMatchesTheJfifEquations) {
  // The JFIF equations, published with four-digit coefficients.
  struct Case {
    double r, g, b;
  };
  // White, black, the three primaries and one mixed colour.
  const Case cases[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {12, 200, 99}};
  for (const Case& c : cases) {
    double y, u, v;
    kel_tool::rgbToYuv(c.r, c.g, c.b, &y, &u, &v);
    // White gives y=255 and u=v=128 because each chroma row's coefficients sum to zero; the wider
    // chroma tolerance allows for the four-digit coefficients.
    EXPECT_NEAR(y, 0.299 * c.r + 0.587 * c.g + 0.114 * c.b, 0.01);
    EXPECT_NEAR(u, -0.1687 * c.r - 0.3313 * c.g + 0.5 * c.b + 128, 0.05);
    EXPECT_NEAR(v, 0.5 * c.r - 0.4187 * c.g - 0.0813 * c.b + 128, 0.05);
    double r, g, b;
    kel_tool::yuvToRgb(y, u, v, &r, &g, &b);
    // The 1e-6 tolerance requires yuvToRgb to invert rgbToYuv exactly up to double rounding.
    EXPECT_NEAR(r, c.r, 1e-6);
    EXPECT_NEAR(g, c.g, 1e-6);
    EXPECT_NEAR(b, c.b, 1e-6);
  }
}

// libjpeg's own YCbCr to RGB, chroma replicated like ours.
std::vector<uint8_t> libjpegRgb(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  // Without fancy upsampling libjpeg replicates each chroma sample over its block, which is what
  // the YCbCr decode is compared against.
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> rgb((size_t)cinfo.output_width * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its row of the output buffer.
    JSAMPROW row = &rgb[(size_t)cinfo.output_scanline * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

TEST(Colour, OurYccToRgbAgreesWithLibjpegs) {
  // One JPEG decoded twice by libjpeg: as RGB, and as YCbCr that we convert.
  const Nv21 frame = testFrame();
  std::vector<uint8_t> jpeg;
  std::string error;
  // An empty segment is accepted and produces a file with no APP1.
  ASSERT_TRUE(kel_tool::encodeJpeg(frame, 0, 0, frame.width, frame.height, 90, {}, &jpeg, &error)) << error;
  const std::vector<uint8_t> rgb = libjpegRgb(jpeg);
  int w, h;
  std::vector<uint8_t> ycc;
  ASSERT_TRUE(kel_tool::decodeJpegYcc(jpeg, &w, &h, &ycc, &error)) << error;
  ASSERT_EQ(rgb.size(), ycc.size());
  int worst = 0;
  for (size_t i = 0; i < ycc.size(); i += 3) {
    double r, g, b;
    // Converting with doubles and clamping each channel to a byte must stay within one level of
    // libjpeg's own integer conversion.
    kel_tool::yuvToRgb(ycc[i], ycc[i + 1], ycc[i + 2], &r, &g, &b);
    const int d[3] = {kel_tool::clampToByte(r) - rgb[i], kel_tool::clampToByte(g) - rgb[i + 1],
                      kel_tool::clampToByte(b) - rgb[i + 2]};
    for (int k : d) worst = std::max(worst, std::abs(k));
  }
  EXPECT_LE(worst, 1);

  // A JPEG file is read as a picture by its content, whatever its name.
  const std::string path = tmpPath("frame.png");
  ASSERT_TRUE(kel_tool::writeFileBytes(path, jpeg.data(), jpeg.size(), &error)) << error;
  RgbImage pic;
  ASSERT_TRUE(kel_tool::readPicture(path, &pic, &error)) << error;
  EXPECT_EQ(pic.width, w);
  EXPECT_EQ(pic.height, h);
}

TEST(Pictures, PngRoundTripAndRefusals) {
  RgbImage img;
  img.width = 6;
  img.height = 4;
  // i*37 wraps modulo 256 when cast, giving varied bytes; for example i=7 gives 259, stored as 3.
  for (int i = 0; i < 6 * 4 * 3; ++i) img.rgb.push_back((uint8_t)(i * 37));
  std::string error;
  const std::string png = tmpPath("round.png");
  ASSERT_TRUE(kel_tool::writePng(png, img, &error)) << error;
  RgbImage back;
  ASSERT_TRUE(kel_tool::readPicture(png, &back, &error)) << error;
  EXPECT_EQ(back.width, 6);
  EXPECT_EQ(back.height, 4);
  EXPECT_EQ(back.rgb, img.rgb);

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(kel_tool::readFileBytes(png, &bytes, &error));
  const std::string truncated = tmpPath("truncated.png"), text = tmpPath("text.png");
  // Half of a valid PNG, so the header reads but the data ends early.
  ASSERT_TRUE(kel_tool::writeFileBytes(truncated, bytes.data(), bytes.size() / 2, &error));
  ASSERT_TRUE(kel_tool::writeFileBytes(text, (const uint8_t*)"hello", 5, &error));
  const std::string jpegHead = tmpPath("truncated.jpg");
  // SOI, the APP0 marker and one byte of its length: the file ends inside the first segment.
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
  ASSERT_TRUE(kel_tool::writeFileBytes(jpegHead, head, sizeof head, &error));
  for (const std::string& bad : {truncated, text, jpegHead, tmpPath("missing.png")}) {
    error.clear();
    EXPECT_FALSE(kel_tool::readPicture(bad, &back, &error)) << bad;
    // Each refusal message must name the file it failed on.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

}  // namespace

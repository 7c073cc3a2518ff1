// Sensor-log conversion and raw frame files over real files in the test's
// temporary folder: the header, which samples each frame gets, every sample
// line printed back to the values of its input line, long lines read once,
// and missing or unfit files refused with their status.
// kel-test-libs: kelvra_vistacraft3_jni_core
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/panorama/files.h"

namespace {

class SensorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("KEL_TEST_TMP");
    dir = std::string(tmp ? tmp : "/tmp") + "/sensor_log_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir((tmp ? tmp : "/tmp"), 0755);
    system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
  }
  kel_com_Status convert() { return kel_jni_SensorLog_convert(kel_jni_openPath, nullptr, dir.c_str(), "log.txt"); }
  std::vector<std::string> lines() {
    std::ifstream in(dir + "/log.txt");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The required files with one frame and one sample each.
  void minimal() {
    write("input_sensor_info.txt", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 50 0 1 2 3\n");
    write("sg.txt", "0 40 1 2 3\n");
    write("sa.txt", "0 41 4 5 6\n");
  }
  std::string dir;
};

TEST_F(SensorLog, HeaderFromDeviceInfo) {
  struct Case {
    const char* why;
    const char* device;  // null: no file
    const char* sLine;
  };
  const Case cases[] = {
      {"empty file: the default view angles", "",
       "S 0 0 00000000 0.00000000000000000000 0.00000000000000000000 0.00000000000000000000 6.274400 4.718200 unknown"},
      {"no file: zeros", nullptr,
       "S 0 0 00000000 0.00000000000000000000 0.00000000000000000000 0.00000000000000000000 0.000000 0.000000 unknown"},
      {"first line only", "9 0.25 0.5 0.75 1 pixel\n1 2 3 4 5 other\n",
       "S 0 0 00000000 0.25000000000000000000 0.50000000000000000000 0.00000000000000000000 0.750000 1.000000 pixel"},
  };
  for (const Case& c : cases) {
    remove((dir + "/device_info.txt").c_str());
    if (c.device) write("device_info.txt", c.device);
    write("input_sensor_info.txt", "");
    write("sg.txt", "");
    write("sa.txt", "");
    ASSERT_EQ(0u, convert()) << c.why;
    std::vector<std::string> expected = {"V 0 0 00000000 3", c.sLine, "IA 0 0 00000000 5A", "HA 0 0 00000000 0"};
    EXPECT_EQ(expected, lines()) << c.why;
  }
}

TEST_F(SensorLog, DeviceNameLongerThanItsBufferIsCut) {
  write("device_info.txt", "1 1 1 1 1 " + std::string(300, 'n') + "\n");
  minimal();
  ASSERT_EQ(0u, convert());
  EXPECT_NE(std::string::npos, lines()[1].find(" " + std::string(255, 'n')));
  EXPECT_EQ(std::string::npos, lines()[1].find(std::string(256, 'n')));
}

// Splits "G T k flags stamp x y z" into its fields.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string s; in >> s;) f.push_back(s);
  return f;
}

TEST_F(SensorLog, SamplesGoToTheirFramesAndPrintBack) {
  // Frame 0 ends at gyroscope index 3 and accelerometer index 1, frame 1 takes
  // the rest; cr.txt moves the I values on, sh.txt lies wholly before frame 0.
  write("input_sensor_info.txt",
        "3 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 1000 0 11 12 13\n"
        "9 0 0 0 0 5 0 0 0 0 0 0 0 0 0 0 2000 0 21 22 23\n");
  std::string sg, sa;
  std::vector<std::string> sgLines, saLines;
  for (int i = 0; i < 10; ++i) {
    char line[128];
    snprintf(line, sizeof line, "%d %d %.17g %.17g %.17g", i, 900 + 100 * i, 0.1 * i, -1.5 + i, 1e3 / (i + 1));
    sgLines.push_back(line);
    sg += std::string(line) + "\n";
  }
  for (int i = 0; i < 6; ++i) {
    char line[128];
    snprintf(line, sizeof line, "%d %d %.17g %.17g %.17g", i, 950 + 100 * i, 9.81, 0.001 * i, -2.0);
    saLines.push_back(line);
    sa += std::string(line) + "\n";
  }
  write("sg.txt", sg);
  write("sa.txt", sa);
  write("cr.txt", "500 1 2 3\n1500 31 32 33\n2500 41 42 43\n");
  write("sh.txt", "10 0.5 0.25\n20 0.75 1.5\n");
  ASSERT_EQ(0u, convert());
  std::vector<std::string> out = lines();
  std::vector<std::string> gyro[2], accel[2], shake[2], frame[2];
  for (size_t i = 4; i < out.size(); ++i) {
    std::vector<std::string> f = fields(out[i]);
    const int k = atoi(f[2].c_str());
    ASSERT_TRUE(k == 0 || k == 1) << out[i];
    if (f[0] == "G") gyro[k].push_back(out[i]);
    if (f[0] == "A") accel[k].push_back(out[i]);
    if (f[0] == "H") shake[k].push_back(out[i]);
    if (f[0] == "I") frame[k].push_back(out[i]);
  }
  ASSERT_EQ(4u, gyro[0].size());  // indices 0 to 3
  ASSERT_EQ(6u, gyro[1].size());  // from index 4
  ASSERT_EQ(2u, accel[0].size());
  ASSERT_EQ(4u, accel[1].size());
  EXPECT_EQ(2u, shake[0].size());
  EXPECT_EQ(0u, shake[1].size());
  EXPECT_EQ(std::vector<std::string>{"I 1000 0 00000000 1000 31 32 33"}, frame[0]);
  EXPECT_EQ(std::vector<std::string>{"I 2000 1 00000000 2000 41 42 43"}, frame[1]);
  // Each G and A line carries its input line's stamp and values exactly.
  auto same = [](const std::string& logLine, const std::string& input) {
    std::vector<std::string> f = fields(logLine), g = fields(input);
    return f[4] == g[1] && strtod(f[5].c_str(), nullptr) == strtod(g[2].c_str(), nullptr) &&
           strtod(f[6].c_str(), nullptr) == strtod(g[3].c_str(), nullptr) &&
           strtod(f[7].c_str(), nullptr) == strtod(g[4].c_str(), nullptr);
  };
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(same(i < 4 ? gyro[0][i] : gyro[1][i - 4], sgLines[i])) << i;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(same(i < 2 ? accel[0][i] : accel[1][i - 2], saLines[i])) << i;
  EXPECT_EQ("H 1000 0 00000000 20 0.75000000000000000000 1.50000000000000000000", shake[0][1]);
}

TEST_F(SensorLog, LongLinesAreReadOnce) {
  write("input_sensor_info.txt", "2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 100 0 7 8 9\n");
  // 700 characters: read in 511-character pieces it would make three lines.
  write("sg.txt", "0 1 1 2 3\n1 2 1." + std::string(680, '0') + "1 2 3\n2 3 4 5 6\n");
  write("sa.txt", "0 4 0 0 0\n");
  ASSERT_EQ(0u, convert());
  int g = 0;
  for (const std::string& l : lines()) g += l[0] == 'G';
  EXPECT_EQ(3, g);
}

TEST_F(SensorLog, WithoutCrTheFrameKeepsItsOwnValues) {
  minimal();
  ASSERT_EQ(0u, convert());
  EXPECT_EQ("I 50 0 00000000 50 1 2 3", lines().back());
}

TEST_F(SensorLog, MissingFilesAndLongPaths) {
  minimal();
  for (const char* required : {"input_sensor_info.txt", "sg.txt", "sa.txt"}) {
    std::string keep = dir + "/" + required + ".keep";
    rename((dir + "/" + required).c_str(), keep.c_str());
    EXPECT_EQ(0x80000008u, convert()) << required;
    EXPECT_EQ(4u, lines().size()) << "the header stays written";
    rename(keep.c_str(), (dir + "/" + required).c_str());
  }
  EXPECT_EQ(0x80000008u, kel_jni_SensorLog_convert(kel_jni_openPath, nullptr, (dir + "/none").c_str(), "log.txt"));
  // Dir and name that only just fit, then one character more.
  const std::string name(255 - dir.size() - 1, 'x');
  EXPECT_EQ(0u, kel_jni_SensorLog_convert(kel_jni_openPath, nullptr, dir.c_str(), name.c_str()));
  EXPECT_EQ(0x80000001u, kel_jni_SensorLog_convert(kel_jni_openPath, nullptr, dir.c_str(), (name + "x").c_str()));
  EXPECT_EQ(0x80000001u, kel_jni_SensorLog_convert(kel_jni_openPath, nullptr, std::string(250, 'd').c_str(), "l"));
}

TEST(RawFrame, PlanarRowsAndStrides) {
  // I420 8 x 4 with padded strides: luma rows, then U rows, then V rows.
  const int w = 8, h = 4, ys = 12, cs = 7;
  std::vector<uint8_t> y(ys * h), u(cs * h / 2), v(cs * h / 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 + i);
  const kel_jni_RawSpans spans = kel_jni_Raw_spans(47, ys, cs, cs, w, h);
  EXPECT_EQ((h - 1) * ys + w, spans.y);
  EXPECT_EQ(cs + w / 2, spans.u);
  FILE* f = tmpfile();
  ASSERT_EQ(0u, kel_jni_Raw_writeFrame(f, y.data(), u.data(), v.data(), 47, ys, cs, cs, w, h));
  std::vector<uint8_t> got(64);
  rewind(f);
  got.resize(fread(got.data(), 1, got.size(), f));
  fclose(f);
  std::vector<uint8_t> expected;
  for (int r = 0; r < h; ++r) expected.insert(expected.end(), y.begin() + r * ys, y.begin() + r * ys + w);
  for (int r = 0; r < h / 2; ++r) expected.insert(expected.end(), u.begin() + r * cs, u.begin() + r * cs + w / 2);
  for (int r = 0; r < h / 2; ++r) expected.insert(expected.end(), v.begin() + r * cs, v.begin() + r * cs + w / 2);
  EXPECT_EQ(expected, got);
}

}  // namespace

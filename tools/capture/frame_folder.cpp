// Reading and writing frame folders.
#include "tools/capture/frame_folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tools/capture/image_io.h"
#include "tools/common_args.h"

namespace kel_tool {
namespace {

// The largest frame width or height accepted, both from a size line in index.txt and from the
// first picture of a sequence.
constexpr int kMaxSide = 16384;

// Converts to lowercase a byte at a time so that extension matching ignores case, e.g. "A.PNG"
// matches ".png". The cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// The size test comes first, so the compare offset never wraps below zero when the tail is longer
// than the string.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits on blanks; false when the line holds nothing but a comment.
std::vector<std::string> words(const std::string& line) {
  // Everything from the first '#' on is dropped before splitting, so "12 a.nv21 # note" gives two
  // words and a comment-only or blank line gives none, which both callers skip.
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The lines of a text file the tools read (index.txt, a gyroscope file), one
// at a time: opened as every input is (a FIFO or a device is refused, not
// waited on), and no line longer than a path and a time stamp need, so that
// one endless line is not read into memory whole.
class TextLines {
 public:
  static constexpr size_t kMaxLine = 8192;
  ~TextLines() {
    if (file_ != nullptr) fclose(file_);
  }
  // openInputFile is given no size bound here, so it refuses only a failed open or stat, or a file
  // that is not regular. If fdopen fails, no FILE owns the descriptor yet, so it is closed here.
  bool open(const std::string& path, std::string* error) {
    uint64_t size = 0;
    const int fd = openInputFile(path, UINT64_MAX, &size, error);
    if (fd < 0) return false;
    file_ = fdopen(fd, "r");
    if (file_ == nullptr) {
      *error = path + ": cannot open: " + strerror(errno);
      close(fd);
      return false;
    }
    path_ = path;
    return true;
  }
  // 1 with the next line in *line, 0 at the end, -1 with *error set.
  int next(std::string* line, std::string* error) {
    // Reads a byte at a time up to a newline or EOF. The bound is tested before each append, so a
    // line of exactly kMaxLine bytes is accepted and the next byte fails; the error names lineNo_
    // + 1 because this line is not yet counted.
    line->clear();
    int c;
    while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
      if (line->size() == kMaxLine) {
        *error = path_ + ":" + std::to_string(lineNo_ + 1) + ": line longer than " + std::to_string(kMaxLine) +
                 " bytes";
        return -1;
      }
      line->push_back((char)c);
    }
    if (ferror(file_)) {
      *error = path_ + ": read error";
      return -1;
    }
    // A last line with no trailing newline still returns 1. For the file "a\n", the first call
    // returns "a" and the second meets EOF with nothing read and returns 0, while an empty line
    // inside the file returns 1 with an empty string.
    if (c == EOF && line->empty()) return 0;
    ++lineNo_;
    return 1;
  }
  // The 1-based number of the last line returned, or 0 before the first.
  int lineNo() const { return lineNo_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  int lineNo_ = 0;
};

// A frame named by the index stays inside the folder.
bool safeRelativeName(const std::string& name) {
  // Each '/'-separated part is tested on its own, so "a/../b" fails while "a..b" and "./x" pass.
  if (name.empty() || name[0] == '/') return false;
  std::istringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

// Keyword lines may come in any order and may repeat, and a later one overwrites an earlier one.
// Every other non-empty line is a frame. Once the file is read, the size and frame list are
// checked, and then each frame file is checked for its byte count.
bool readIndex(const std::string& dir, FrameFolder* out, std::string* error) {
  const std::string path = dir + "/index.txt";
  TextLines in;
  if (!in.open(path, error)) return false;
  std::string line;
  int lineNo = 0;
  bool haveSize = false;
  auto fail = [&](const std::string& what) {
    *error = path + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  int got;
  while ((got = in.next(&line, error)) > 0) {
    lineNo = in.lineNo();
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "size") {
      int64_t a, b;
      if (w.size() != 3 || !parseInteger(w[1], &a) || !parseInteger(w[2], &b))
        return fail("expected: size <width> <height>");
      // The bounds are tested on the 64-bit values before the cast to int. Sides must be even
      // because each 4:2:0 chroma sample covers a 2x2 block.
      if (a < 2 || b < 2 || a > kMaxSide || b > kMaxSide || (a & 1) || (b & 1))
        return fail("frame size must be even and between 2 and 16384");
      out->width = (int)a;
      out->height = (int)b;
      haveSize = true;
    } else if (w[0] == "format") {
      if (w.size() != 2 || (w[1] != "NV21" && w[1] != "NV12")) return fail("expected: format NV21 or format NV12");
      // NV21 maps to kVU and NV12 to kUV; with no format line, the order keeps the FrameFolder
      // default.
      out->order = w[1] == "NV21" ? ChromaOrder::kVU : ChromaOrder::kUV;
    } else if (w[0] == "aov") {
      double a, b;
      // The negated range tests also reject NaN, since every comparison with NaN is false.
      if (w.size() != 3 || !parseNumber(w[1], &a) || !parseNumber(w[2], &b) || !(a > 0 && a < 180) ||
          !(b > 0 && b < 180))
        return fail("expected: aov <horizontal> <vertical>, degrees between 0 and 180");
      out->aovx = a;
      out->aovy = b;
      out->haveAov = true;
    } else {
      int64_t t;
      if (w.size() != 2 || !parseInteger(w[0], &t)) return fail("expected: <time_ns> <file>, or size, format, aov");
      if (!safeRelativeName(w[1])) return fail("frame file must be a relative path inside the folder: " + w[1]);
      // Equal times pass; only a time strictly below the previous frame's fails.
      if (!out->frames.empty() && t < out->frames.back().timestamp) return fail("frame times go backwards");
      out->frames.push_back(FrameFolder::Frame{t, w[1]});
    }
  }
  // next has already set *error.
  if (got < 0) return false;
  lineNo = 0;
  if (!haveSize) return fail("no size line");
  if (out->frames.empty()) return fail("no frames listed");
  // Every raw frame must be there, whole, before a capture starts on them.
  const size_t bytes = (size_t)out->width * out->height * 3 / 2;
  for (size_t k = 0; k < out->frames.size(); ++k) {
    const std::string f = dir + "/" + out->frames[k].file;
    uint64_t size = 0;
    std::string why;
    // The file is opened only so its type and size are checked on what was opened; it is closed at
    // once, and loadFrame reads the contents later.
    const int fd = openInputFile(f, UINT64_MAX, &size, &why);
    if (fd < 0) {
      *error = "frame " + std::to_string(k) + ": " + why;
      return false;
    }
    close(fd);
    if (size != bytes) {
      *error = "frame " + std::to_string(k) + " (" + f + "): " + std::to_string((unsigned long long)size) +
               " bytes, expected " + std::to_string(bytes) + " for " + std::to_string(out->width) + "x" +
               std::to_string(out->height) + " 4:2:0";
      return false;
    }
  }
  return true;
}

}  // namespace

bool openFrameFolder(const std::string& dir, double fps, FrameFolder* out, std::string* error) {
  *out = FrameFolder();
  out->dir = dir;
  struct stat st;
  // errno is cleared so that the message appends strerror only when stat itself failed, not when
  // the path exists but is not a folder.
  errno = 0;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + ": not a folder" + (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
    return false;
  }
  const std::string index = dir + "/index.txt";
  // access tests only that the name exists; a FIFO named index.txt still reaches readIndex and is
  // refused there. On this path fps is never used.
  if (access(index.c_str(), F_OK) == 0) return readIndex(dir, out, error);

  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    *error = dir + ": cannot list: " + strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns names in no defined order, hence the sort below.
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name, l = lower(name);
    if (endsWith(l, ".png") || endsWith(l, ".jpg") || endsWith(l, ".jpeg")) names.push_back(name);
  }
  closedir(d);
  if (names.empty()) {
    *error = dir + ": no index.txt and no .png, .jpg or .jpeg pictures";
    return false;
  }
  // !(fps > 0) also rejects NaN. The test runs only once pictures are found.
  if (!(fps > 0)) {
    *error = "frame rate must be positive";
    return false;
  }
  // The sort compares bytes, so "frame10.png" sorts before "frame2.png".
  std::sort(names.begin(), names.end());
  out->pictures = true;
  for (size_t k = 0; k < names.size(); ++k)
    out->frames.push_back(FrameFolder::Frame{1000000000 + (int64_t)llround(k * 1e9 / fps), names[k]});
  RgbImage first;
  // Only the first picture is decoded here. loadFrame compares every later picture with this size
  // as it reads it.
  if (!readPicture(dir + "/" + names[0], &first, error)) return false;
  if ((first.width & 1) || (first.height & 1) || first.width > kMaxSide || first.height > kMaxSide) {
    *error = dir + "/" + names[0] + ": " + std::to_string(first.width) + "x" + std::to_string(first.height) +
             ": frame size must be even and at most 16384";
    return false;
  }
  out->width = first.width;
  out->height = first.height;
  return true;
}

// k indexes frames directly, so it must be below folder.frames.size().
bool loadFrame(const FrameFolder& folder, size_t k, Nv21* out, std::string* error) {
  const std::string path = folder.dir + "/" + folder.frames[k].file;
  const std::string what = "frame " + std::to_string(k) + " (" + path + ")";
  if (folder.pictures) {
    RgbImage rgb;
    if (!readPicture(path, &rgb, error)) return false;
    if (rgb.width != folder.width || rgb.height != folder.height) {
      *error = what + ": " + std::to_string(rgb.width) + "x" + std::to_string(rgb.height) + ", expected " +
               std::to_string(folder.width) + "x" + std::to_string(folder.height) + " like the first";
      return false;
    }
    // Pictures are converted with kVU order whatever folder.order holds.
    rgbToNv21(rgb, ChromaOrder::kVU, out);
    return true;
  }
  std::vector<uint8_t> bytes;
  const size_t ySize = (size_t)folder.width * folder.height;
  // The bound equals the expected size, so a longer file fails inside readFileBytes and a shorter
  // one fails below. The error from there is prefixed with the frame number.
  if (!readFileBytes(path, &bytes, error, ySize * 3 / 2)) {
    *error = "frame " + std::to_string(k) + ": " + *error;
    return false;
  }
  if (bytes.size() != ySize * 3 / 2) {
    *error = what + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(ySize * 3 / 2);
    return false;
  }
  out->width = folder.width;
  out->height = folder.height;
  out->order = folder.order;
  // The first ySize bytes are luma; the rest is the interleaved chroma, which goes into vu in
  // either order.
  out->y.assign(bytes.begin(), bytes.begin() + ySize);
  out->vu.assign(bytes.begin() + ySize, bytes.end());
  return true;
}

bool readGyroFile(const std::string& path, std::vector<GyroSampleRecord>* out, std::string* error) {
  TextLines in;
  if (!in.open(path, error)) return false;
  // *out is cleared only after the file opens. After a parse error, the samples read before it
  // stay in *out.
  out->clear();
  std::string line;
  int got;
  while ((got = in.next(&line, error)) > 0) {
    const int lineNo = in.lineNo();
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    GyroSampleRecord s;
    if (w.size() != 4 || !parseInteger(w[0], &s.timestamp) || !parseNumber(w[1], &s.rate[0]) ||
        !parseNumber(w[2], &s.rate[1]) || !parseNumber(w[3], &s.rate[2])) {
      *error = path + ":" + std::to_string(lineNo) + ": expected: <time_ns> <rate_x> <rate_y> <rate_z>";
      return false;
    }
    if (!out->empty() && s.timestamp < out->back().timestamp) {
      *error = path + ":" + std::to_string(lineNo) + ": sample times go backwards";
      return false;
    }
    out->push_back(s);
  }
  // 0 is a clean end; -1 means next set *error.
  return got == 0;
}

bool writeSweepFolder(const Sweep& sweep, const std::string& dir, std::string* error) {
  // An existing folder is reused, and same-named files in it are overwritten.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = dir + ": cannot create: " + strerror(errno);
    return false;
  }
  const SweepSettings& settings = sweep.settings();
  const bool nv21 = settings.order == ChromaOrder::kVU;
  std::ostringstream index, poses, gyro, truth;
  // 17 significant digits let every double written here read back as the same value.
  index.precision(17);
  poses.precision(17);
  gyro.precision(17);
  truth.precision(17);
  index << "# Sweep: " << settings.frames << " frames, " << settings.speed << " degrees per second, seed "
        << settings.seed << "\n";
  index << "size " << settings.width << " " << settings.height << "\n";
  index << "format " << (nv21 ? "NV21" : "NV12") << "\n";
  // The horizontal angle comes from the settings, the vertical one from the sweep.
  index << "aov " << settings.aovx << " " << sweep.aovy() << "\n";
  Nv21 frame;
  for (int k = 0; k < settings.frames; ++k) {
    char name[64];
    // %04d pads to four digits; from 10000 on, names simply grow longer, e.g. frame_12345.
    snprintf(name, sizeof name, "frame_%04d.%s", k, nv21 ? "nv21" : "nv12");
    sweep.renderFrame(k, false, &frame);
    // Luma then chroma, the layout loadFrame splits back apart.
    std::vector<uint8_t> bytes(frame.y);
    bytes.insert(bytes.end(), frame.vu.begin(), frame.vu.end());
    if (!writeFileBytes(dir + "/" + name, bytes.data(), bytes.size(), error)) return false;
    index << sweep.frameTimestamp(k) << " " << name << "\n";
    double R[9];
    // Each poses line holds the frame time and then the nine entries of R.
    sweep.attitude(sweep.frameTime(k), R);
    poses << sweep.frameTimestamp(k);
    for (double v : R) poses << " " << v;
    poses << "\n";
  }
  for (const GyroSampleRecord& s : sweep.gyroSamples())
    gyro << s.timestamp << " " << s.rate[0] << " " << s.rate[1] << " " << s.rate[2] << "\n";
  RgbImage truthImage;
  sweep.renderTruth(&truthImage);
  if (!writePng(dir + "/truth.png", truthImage, error)) return false;
  const TruthGeometry g = sweep.truthGeometry();
  truth << "truth.png " << g.lon0 << " " << g.lat0 << " " << g.ppd << "\n";
  // The four text files are written only after every frame and truth.png succeed, in this order,
  // stopping at the first failure.
  const std::pair<const char*, std::string> texts[] = {
      {"index.txt", index.str()}, {"poses.txt", poses.str()}, {"gyro.txt", gyro.str()}, {"truth.txt", truth.str()}};
  for (const auto& t : texts)
    if (!writeFileBytes(dir + "/" + t.first, (const uint8_t*)t.second.data(), t.second.size(), error)) return false;
  return true;
}

}  // namespace kel_tool

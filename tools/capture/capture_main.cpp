// kelvra_capture: runs a whole panorama capture from frames on disk through
// the engine's public interface, exactly as a camera application drives it,
// and writes the panorama as a photo-sphere JPEG.
//
// It is a caller of libkelvra_vistacraft3.so and includes nothing of the
// engine but its public header. Exit codes: 0 panorama written; 1 an output
// file could not be written; 2 bad command line; 3 bad input (folder, frame,
// gyroscope file); 4 the engine refused a call; 5 the capture ran but the
// engine drew nothing, so no picture was written.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/api/kelvra_vistacraft3.h"
#include "tools/capture/frame_folder.h"
#include "tools/capture/image_io.h"
#include "tools/capture/status_words.h"
#include "tools/common_args.h"
#include "tools/host/egl_platform.h"
#include "tools/host/gl_renderer_name.h"
#include "platform/log/log_record.h"

namespace {

using kel_tool::ChromaOrder;
using kel_tool::Nv21;

constexpr double kPi = 3.141592653589793;

// Every code is non-negative because parseOptions uses -1 to mean "go on". kWritten also serves as
// the success result of helpers such as setOutputImages, and as the exit code of --help.
enum Exit { kWritten = 0, kWriteFailed = 1, kUsage = 2, kBadInput = 3, kRefused = 4, kNothingDrawn = 5 };

// Printed to stdout by -h or --help. The process then exits 0 without running a capture.
const char kUsageText[] =
    "usage: kelvra_capture [options] FOLDER\n"
    "Runs a panorama capture over the frames in FOLDER (index.txt with raw NV21/NV12\n"
    "frames, or a sequence of .png/.jpg pictures in name order) and writes the\n"
    "panorama as a JPEG with photo-sphere metadata. One JSON line goes to stdout.\n"
    "  -o, --output FILE      panorama JPEG (panorama.jpg)\n"
    "  --png FILE             also write the panorama as PNG\n"
    "  --raw FILE             write the engine's whole output image (NV21 or NV12, as the input) as it is\n"
    "  --preview FILE         write the last preview as PNG\n"
    "  --gallery FILE         write the APP1 segment the engine returned\n"
    "  --gyro FILE            gyroscope samples: t_ns rate_x rate_y rate_z (rad/s)\n"
    "  --aov X[,Y]            view angles in degrees (needed for pictures)\n"
    "  --fps F                frame rate of a picture sequence (30)\n"
    "  --direction N          sweep direction 0 to 6, 0: the engine decides (0)\n"
    "  --goal-angle DEG       planned sweep angle (360)\n"
    "  --output-rotation R    0, 90, 180 or 270 (0)\n"
    "  --param NAME=VALUE     a run-time parameter, by its field name (repeatable)\n"
    "  --end-mode M           0 full finishing, 1 no loop closure, 2 stop only (0)\n"
    "  --swept-angle DEG      swept angle measured by the caller\n"
    "  --gravity X,Y,Z        gravity vector for the initial roll\n"
    "  --quality Q            JPEG quality 1 to 100 (92)\n"
    "  --first-date S, --last-date S   photo dates for the metadata (now)\n"
    "  --allow-empty          write the picture even when the engine drew nothing\n"
    "  --quiet                no progress line\n"
    "Exit: 0 written, 1 write failed, 2 bad command line, 3 bad input,\n"
    "4 the engine refused a call, 5 nothing drawn (no picture written).\n";

// The run-time parameters by their field names.
struct ParamField {
  // Matched exactly against the NAME in --param NAME=VALUE. The macros below build it by
  // stringifying the struct member, so it is spelled as the member is.
  const char* name;
  // Selects both the check in parseOptions (a whole number within int32 range) and the write in
  // runCapture (an int32_t rather than a double).
  bool integer;
  // Byte offset of the member inside KelvraVistacraft3_RuntimeParams. runCapture memcpy's the
  // value to this address in a copy it first fills with getParams.
  size_t offset;
};
#define KEL_INT_FIELD(f) \
  { #f, true, offsetof(KelvraVistacraft3_RuntimeParams, f) }
#define KEL_REAL_FIELD(f) \
  { #f, false, offsetof(KelvraVistacraft3_RuntimeParams, f) }
// parseOptions finds an entry by a linear scan that does not stop at a match, so with a duplicated
// name the later entry would be used.
const ParamField kParamFields[] = {
    KEL_INT_FIELD(use_deform),       KEL_INT_FIELD(use_deghost),           KEL_INT_FIELD(nr_strength),
    KEL_INT_FIELD(unsharp_strength), KEL_REAL_FIELD(aspect_ratio_gain),    KEL_REAL_FIELD(shrink_ratio),
    KEL_REAL_FIELD(zrotation_coeff), KEL_REAL_FIELD(draw_threshold),       KEL_REAL_FIELD(distortion_k1),
    KEL_REAL_FIELD(distortion_k2),   KEL_REAL_FIELD(distortion_k3),        KEL_REAL_FIELD(distortion_k4),
    KEL_REAL_FIELD(aov_gain),        KEL_REAL_FIELD(rotation_ratio),       KEL_REAL_FIELD(reverse_warning),
    KEL_REAL_FIELD(reverse_error),   KEL_REAL_FIELD(too_far_warning),      KEL_REAL_FIELD(too_far_error),
    KEL_REAL_FIELD(fast_warning),    KEL_INT_FIELD(motion_detection_mode), KEL_INT_FIELD(projection_mode)};
#undef KEL_INT_FIELD
#undef KEL_REAL_FIELD

struct Options {
  std::string folder;
  std::string output = "panorama.jpg";
  std::string png, raw, preview, gallery, gyro;
  // Set only when the whole --aov value parsed and each angle lay strictly between 0 and 180.
  bool haveAov = false;
  double aov[2] = {0, 0};
  // 1 or 2. With 1, aov[1] is unused and runCapture derives the vertical angle from the frame's
  // shape.
  int aovCount = 0;
  double fps = 30;
  int direction = 0;
  double goalAngle = 360;
  int outputRotation = 0;
  // Applied in command-line order over the engine's current values, so a name given twice keeps
  // its last value. The pointers refer into the static kParamFields table.
  std::vector<std::pair<const ParamField*, double>> params;
  int endMode = 0;
  bool haveSweptAngle = false;
  double sweptAngle = 0;
  bool haveGravity = false;
  double gravity[3] = {0, 0, 0};
  int quality = 92;
  // Empty means the current UTC time, taken at the first attach and after the last one.
  std::string firstDate, lastDate;
  bool allowEmpty = false;
  bool quiet = false;
};

// Returns kUsage so callers can return it directly as the exit code.
int usageError(const std::string& message) {
  fprintf(stderr, "kelvra_capture: %s\n(kelvra_capture --help lists the options)\n", message.c_str());
  return kUsage;
}

// Returns -1 when the options are good, else the exit code.
int parseOptions(int argc, char** argv, Options* o) {
  // The folder and the options may come in any order. Each valued option consumes the following
  // argument, even if that argument starts with '-'.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns at once with 0; arguments after it are never checked.
    if (a == "-h" || a == "--help") {
      fputs(kUsageText, stdout);
      return kWritten;
    }
    if (a == "--allow-empty") {
      o->allowEmpty = true;
      continue;
    }
    if (a == "--quiet") {
      o->quiet = true;
      continue;
    }
    // Anything not starting with '-', and a lone "-", is taken as the folder. A second one is a
    // usage error rather than a silent replacement.
    if (a[0] != '-' || a == "-") {
      if (!o->folder.empty()) return usageError("more than one folder given: " + o->folder + " and " + a);
      o->folder = a;
      continue;
    }
    static const char* const kValued[] = {"-o",        "--output",     "--png",         "--raw",
                                          "--preview", "--gallery",    "--gyro",        "--aov",
                                          "--fps",     "--direction",  "--goal-angle",  "--output-rotation",
                                          "--param",   "--end-mode",   "--swept-angle", "--gravity",
                                          "--quality", "--first-date", "--last-date"};
    // Unknown options are rejected here, before any value is consumed.
    if (std::find_if(std::begin(kValued), std::end(kValued), [&](const char* k) { return a == k; }) ==
        std::end(kValued))
      return usageError("unknown option " + a);
    if (i + 1 >= argc) return usageError(a + " needs a value");
    const std::string v = argv[++i];
    // Scratch results for the integer and real parses below. Each branch folds its range check
    // into ok.
    int64_t n = 0;
    double d = 0;
    bool ok = true;
    if (a == "-o" || a == "--output")
      o->output = v;
    else if (a == "--png")
      o->png = v;
    else if (a == "--raw")
      o->raw = v;
    else if (a == "--preview")
      o->preview = v;
    else if (a == "--gallery")
      o->gallery = v;
    else if (a == "--gyro")
      o->gyro = v;
    else if (a == "--first-date")
      o->firstDate = v;
    else if (a == "--last-date")
      o->lastDate = v;
    else if (a == "--aov") {
      // A comma selects two angles: "--aov 66,50" gives aovCount 2 and aov {66,50}, while "--aov
      // 66" gives aovCount 1.
      o->aovCount = v.find(',') == std::string::npos ? 1 : 2;
      ok = kel_tool::parseNumberList(v, o->aovCount, o->aov) && o->aov[0] > 0 && o->aov[0] < 180 &&
           (o->aovCount == 1 || (o->aov[1] > 0 && o->aov[1] < 180));
      o->haveAov = ok;
    } else if (a == "--fps") {
      ok = kel_tool::parseNumber(v, &o->fps) && o->fps > 0;
    } else if (a == "--direction") {
      // The value is stored even when the check fails; ok is then false and parsing ends with exit
      // code 2 below.
      ok = kel_tool::parseInteger(v, &n) && n >= 0 && n <= 6;
      o->direction = (int)n;
    } else if (a == "--goal-angle") {
      ok = kel_tool::parseNumber(v, &o->goalAngle) && o->goalAngle > 0 && o->goalAngle <= 3600;
    } else if (a == "--output-rotation") {
      // Only right angles are accepted.
      ok = kel_tool::parseInteger(v, &n) && (n == 0 || n == 90 || n == 180 || n == 270);
      o->outputRotation = (int)n;
    } else if (a == "--end-mode") {
      ok = kel_tool::parseInteger(v, &n) && n >= 0 && n <= 2;
      o->endMode = (int)n;
    } else if (a == "--swept-angle") {
      // The flag is set even on a failed parse, which is harmless because a bad value ends parsing
      // with a usage error.
      ok = kel_tool::parseNumber(v, &o->sweptAngle);
      o->haveSweptAngle = true;
    } else if (a == "--gravity") {
      ok = kel_tool::parseNumberList(v, 3, o->gravity);
      o->haveGravity = true;
    } else if (a == "--quality") {
      ok = kel_tool::parseInteger(v, &n) && n >= 1 && n <= 100;
      o->quality = (int)n;
    } else if (a == "--param") {
      // Without '=', substr(0, npos) is the whole argument, so the name may still match a field.
      // The eq test below rejects that case.
      const size_t eq = v.find('=');
      const std::string name = v.substr(0, eq);
      const ParamField* field = nullptr;
      for (const ParamField& f : kParamFields)
        if (name == f.name) field = &f;
      if (eq == std::string::npos || field == nullptr) return usageError("unknown run-time parameter in --param " + v);
      // Integer fields take whole numbers in range (a cast of anything else
      // would be undefined).
      ok = kel_tool::parseNumber(v.substr(eq + 1), &d) &&
           (!field->integer || (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)));
      // Stored before ok is checked; a bad value still makes the function return kUsage at the
      // next check.
      o->params.emplace_back(field, d);
    }
    if (!ok) return usageError("bad value for " + a + ": " + v);
  }
  // The folder is the one required argument.
  if (o->folder.empty()) return usageError("no frame folder given");
  return -1;
}

// Current time as UTC in the form YYYY-MM-DDTHH:MM:SSZ (20 characters, within buf). It is used as
// a photo date when none is given.
std::string utcNow() {
  const time_t t = time(nullptr);
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return buf;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if ((unsigned char)c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Nearest-rank percentile over a sorted copy, so the caller's order is kept. With 3 values and p
// 0.5, rank is ceil(1.5)=2, giving v[1], the median. The rank is clamped to 1..size, and an empty
// list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = (size_t)std::ceil(p * v.size());
  return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// Every call the capture makes, with how often it was made and refused.
struct CallLog {
  struct Entry {
    int calls = 0;
    int refused = 0;
    // Status of the most recent refused call; later successful calls do not clear it.
    uint32_t last = 0;
  };
  // Looked up by function name. order keeps first-call order, so the JSON lists the calls in the
  // order the capture first made them.
  std::map<std::string, Entry> entries;
  std::vector<std::string> order;
  // Returns status unchanged so that an engine call can be wrapped inline and its status still
  // tested.
  uint32_t record(const std::string& fn, uint32_t status) {
    if (entries.find(fn) == entries.end()) order.push_back(fn);
    Entry& e = entries[fn];
    e.calls++;
    if (status != 0) {
      e.refused++;
      e.last = status;
    }
    return status;
  }
  // One object per function, holding the refused count under the key "failed". The leading comma
  // is added once out holds more than "{".
  std::string json() const {
    std::string out = "{";
    for (const std::string& fn : order) {
      const Entry& e = entries.at(fn);
      char buf[160];
      snprintf(buf, sizeof buf, "%s\"%s\":{\"calls\":%d,\"failed\":%d,\"last_failure\":\"0x%08X\"}",
               out.size() > 1 ? "," : "", fn.c_str(), e.calls, e.refused, e.last);
      out += buf;
    }
    return out + "}";
  }
};

// Owns the engine handle and everything gathered during one capture. run() is its only entry
// point, and it is called once.
class Capture {
 public:
  // opt_ is kept by reference, so the Options must outlive the Capture, as they do in main.
  explicit Capture(const Options& o) : opt_(o) {}
  ~Capture() { release(); }
  // Runs the capture; after a refused call the capture is released before
  // the JSON line, so that the line shows its uninit too.
  int run() {
    // Only the kRefused path prints its JSON line here. writeResults prints its own line, while
    // bad input and failed writes print none.
    const int code = runCapture();
    release();
    if (code == kRefused) printJson("refused");
    return code;
  }

 private:
  void release() {
    // Records uninit only when a handle exists. Clearing handle_ makes a second release, as from
    // the destructor after run, a no-op.
    if (handle_ != nullptr) log_.record("uninit", KelvraVistacraft3_uninit(&handle_));
    handle_ = nullptr;
  }
  int runCapture();
  // Prints the decoded status, then repeats any property or GPU cause the engine logged. This lets
  // a refusal at init be explained.
  int refused(const char* fn, uint32_t status) {
    fprintf(stderr, "kelvra_capture: KelvraVistacraft3_%s refused: %s\n", fn, kel_tool::statusWords(status).c_str());
    sayWhyNoProperties();
    sayWhyNoGpu();
    return kRefused;
  }
  // The engine's last log message that starts with prefix, or "".
  static std::string engineSaid(const std::string& prefix) {
    // Scans the whole engine log with tag Kelvra_VC3 and keeps the last match, since each later
    // match overwrites said.
    std::string said;
    for (const kel_log::Entry& e : kel_log::entries())
      if (e.tag == "Kelvra_VC3" && e.text.compare(0, prefix.size(), prefix) == 0) said = e.text;
    return said;
  }
  // The engine says in its log which library it looked in for the
  // system-property getter, and where; the tool repeats it. Keeping the
  // libraries together helps only when the engine found no property library
  // ("<getter> not found: <library> is not loaded ..."); one it loaded that
  // lacks the getter ("<getter> not found in <library> (...)") is the wrong
  // library, wherever it lies.
  static void sayWhyNoProperties() {
    const std::string prefix = "system properties: ";
    const std::string cause = engineSaid(prefix);
    if (cause.empty()) return;
    fprintf(stderr, "kelvra_capture: the engine cannot read the system properties: %s\n",
            cause.c_str() + prefix.size());
    const std::string lacking = " not found in ";
    // The library counts as loaded when the first " not found" after the prefix continues as " not
    // found in ". Any other wording, such as "not found: ...", draws the hint.
    const size_t notFound = cause.find(" not found", prefix.size());
    const bool libraryLoaded =
        notFound != std::string::npos && cause.compare(notFound, lacking.size(), lacking) == 0;
    if (!libraryLoaded) {
      fprintf(stderr,
              "kelvra_capture: hint: the engine loads the property library from its own folder; keep the "
              "libraries together as cmake --install puts them\n");
    }
  }
  // The engine says in its log when it could not make its GPU context; the
  // tool repeats the cause and says what to change.
  static void sayWhyNoGpu() {
    // The stored text includes the prefix and is printed whole.
    const std::string cause = engineSaid("no GPU context:");
    if (cause.empty()) return;
    fprintf(stderr, "kelvra_capture: %s\n", cause.c_str());
    // Non-null means the host code chose the EGL platform itself. Otherwise the environment's own
    // EGL_PLATFORM and DISPLAY are shown, with "(unset)" for a missing one.
    if (kel_host::chosenEglPlatform() != nullptr) {
      fprintf(stderr,
              "kelvra_capture: hint: no display server answers, so EGL_PLATFORM=%s was chosen; it needs Mesa's EGL "
              "drivers (Debian package libegl-mesa0)\n",
              kel_host::chosenEglPlatform());
    } else {
      const char* platform = getenv("EGL_PLATFORM");
      const char* display = getenv("DISPLAY");
      fprintf(stderr,
              "kelvra_capture: hint: EGL_PLATFORM=%s DISPLAY=%s are this environment's own; unset them (or set "
              "EGL_PLATFORM=surfaceless) to draw with Mesa's software rasteriser without a display server\n",
              platform != nullptr ? platform : "(unset)", display != nullptr ? display : "(unset)");
    }
  }
  int writeFailed(const std::string& message) {
    fprintf(stderr, "kelvra_capture: %s\n", message.c_str());
    return kWriteFailed;
  }
  int badInput(const std::string& message) {
    fprintf(stderr, "kelvra_capture: %s\n", message.c_str());
    return kBadInput;
  }
  int setOutputImages();
  void feedGyro(int64_t upTo);
  bool drawnAnything() const;
  int writeResults();
  void printJson(const char* outcome) const;

  const Options& opt_;
  CallLog log_;
  kel_tool::FrameFolder folder_;
  std::vector<kel_tool::GyroSampleRecord> gyro_;
  // Index of the first sample not yet handed to the engine. feedGyro stops at the first later
  // sample, so samples are sent in file order.
  size_t gyroNext_ = 0;
  KelvraVistacraft3_Handle handle_ = nullptr;
  // Zero-initialised, so any field runCapture does not set reaches init as 0.
  KelvraVistacraft3_InitParams init_{};
  // Its planes are handed to the engine by pointer in setOutputImages, so they must not be resized
  // after that call.
  Nv21 output_;
  std::vector<uint8_t> preview_;
  int previewW_ = 0, previewH_ = 0;
  bool outputSet_ = false;
  // The frame whose attach triggers setOutputImages is not counted, because the count is taken
  // before the attach.
  int attachedOnCanvas_ = 0;  // frames attached once the output image was set
  // One entry per attach call, including a refused attach. printJson reports their number as
  // "frames".
  std::vector<double> attachMs_;
  double endMs_ = 0;
  // Stays -1 unless end writes it, which is how the JSON shows that end never ran.
  int32_t endStatus_ = -1;
  uint32_t endResult_ = 0;
  // Filled by end as x0, y0, x1, y1. drawnAnything treats x1 and y1 as exclusive.
  int32_t clip_[4] = {0, 0, 0, 0};
  // Result of the last attach that returned 0. Its direction fields go into the JSON.
  KelvraVistacraft3_AttachResult last_{};
  int framesWithoutPosition_ = 0;
  // Keyed by single bit value, e.g. 0x8, counting the accepted attaches that raised that bit.
  std::map<int, int> guidanceCounts_;
  std::vector<uint8_t> app1_;
  KelvraVistacraft3_GalleryInfo gallery_{};
  bool haveGallery_ = false;
  bool drawn_ = false;
  // Empty until the JPEG is written; the JSON then shows "panorama":null.
  std::string written_;
  std::string firstDate_, lastDate_;
};

int Capture::setOutputImages() {
  int32_t w = 0, h = 0;
  const uint32_t st =
      log_.record("getRecommendedOutputSize", KelvraVistacraft3_getRecommendedOutputSize(&handle_, &w, &h));
  if (st != 0) return refused("getRecommendedOutputSize", st);
  // Each side must be even and 2 to 65536, with an area of at most 2^30: 4000x2000 passes,
  // 4001x2000 fails. This path returns kRefused without the log diagnostics.
  if (w < 2 || h < 2 || w > 65536 || h > 65536 || (int64_t)w * h > (int64_t)1 << 30 || (w & 1) || (h & 1)) {
    fprintf(stderr, "kelvra_capture: KelvraVistacraft3_getRecommendedOutputSize gave an unusable size %dx%d\n", w, h);
    return kRefused;
  }
  // The canvas takes the input's chroma order, matching output_format, which runCapture set equal
  // to input_format.
  output_.order = folder_.order;
  output_.resize(w, h);
  // A small preview, even in both sides; RGBA rows are packed.
  previewW_ = std::max(2, (w / 8) & ~1);
  previewH_ = std::max(2, (h / 8) & ~1);
  preview_.assign((size_t)previewW_ * previewH_ * 4, 0);
  // Both semi-planar planes are handed over with row stride w, and the RGBA preview with
  // previewW_*4, matching the packed buffers.
  KelvraVistacraft3_Image out{w, h, output_.y.data(), output_.vu.data(), nullptr, w, w, 0};
  KelvraVistacraft3_Image pre{previewW_, previewH_, preview_.data(), nullptr, nullptr, previewW_ * 4, 0, 0};
  const uint32_t s2 = log_.record("setOutputImageAndPreviewImage",
                                  KelvraVistacraft3_setOutputImageAndPreviewImage(&handle_, &out, &pre));
  if (s2 != 0) return refused("setOutputImageAndPreviewImage", s2);
  // From here each attach counts toward attachedOnCanvas_, and writeResults may read output_ and
  // preview_.
  outputSet_ = true;
  return kWritten;
}

// Hands over every gyroscope sample up to the frame's time stamp, in one call.
void Capture::feedGyro(int64_t upTo) {
  std::vector<KelvraVistacraft3_GyroSample> batch;
  // Stops at the first sample later than upTo; that sample waits for a later frame.
  while (gyroNext_ < gyro_.size() && gyro_[gyroNext_].timestamp <= upTo) {
    const kel_tool::GyroSampleRecord& g = gyro_[gyroNext_++];
    batch.push_back(KelvraVistacraft3_GyroSample{g.timestamp, g.rate[0], g.rate[1], g.rate[2]});
  }
  // With no new samples no call is made, so the engine never sees an empty batch.
  if (batch.empty()) return;
  const uint32_t st = log_.record("setGyroscopeData",
                                  KelvraVistacraft3_setGyroscopeData(&handle_, batch.data(), (int32_t)batch.size()));
  // A refused batch loses only the sensor help for this frame; say so and go on.
  if (st != 0)
    fprintf(stderr, "kelvra_capture: KelvraVistacraft3_setGyroscopeData refused: %s\n",
            kel_tool::statusWords(st).c_str());
}

// Luma 0 marks a canvas pixel where nothing was drawn.
bool Capture::drawnAnything() const {
  // Without a canvas, or with an empty or inverted clip, nothing counts as drawn. The scans clamp
  // the clip to the canvas and stop at the first luma that is not 0.
  if (!outputSet_ || clip_[2] <= clip_[0] || clip_[3] <= clip_[1]) return false;
  for (int y = std::max(0, clip_[1]); y < std::min(output_.height, clip_[3]); ++y)
    for (int x = std::max(0, clip_[0]); x < std::min(output_.width, clip_[2]); ++x)
      if (output_.y[(size_t)y * output_.width + x] != 0) return true;
  return false;
}

int Capture::runCapture() {
  std::string error;
  if (!kel_tool::openFrameFolder(opt_.folder, opt_.fps, &folder_, &error)) return badInput(error);
  if (!opt_.gyro.empty() && !kel_tool::readGyroFile(opt_.gyro, &gyro_, &error)) return badInput(error);
  // The folder's own angles are used unless --aov overrides them. With neither, the run stops with
  // exit code 3.
  double aovx = folder_.aovx, aovy = folder_.aovy;
  if (opt_.haveAov) {
    aovx = opt_.aov[0];
    // One angle: the other from a pinhole camera of the frame's shape.
    aovy = opt_.aovCount == 2 ? opt_.aov[1]
                              : 2 * std::atan(std::tan(aovx * kPi / 360) * folder_.height / folder_.width) * 180 / kPi;
  } else if (!folder_.haveAov) {
    return badInput(opt_.folder + ": the view angles are unknown: give --aov");
  }

  init_.width = folder_.width;
  init_.height = folder_.height;
  init_.stride = folder_.width;
  init_.input_format = folder_.order == ChromaOrder::kVU ? 49 : 48;  // YVU420_SEMIPLANAR, YUV420_SEMIPLANAR
  // Semi-planar input is composed into an output of the same chroma order.
  init_.output_format = init_.input_format;
  init_.preview_format = 11;  // RGBA8888
  init_.aovx = aovx;
  init_.aovy = aovy;
  init_.output_rotation = opt_.outputRotation;
  init_.goal_angle = opt_.goalAngle;
  init_.direction = opt_.direction;
  uint32_t st = log_.record("init", KelvraVistacraft3_init(&handle_, &init_));
  if (st != 0) return refused("init", st);

  if (!opt_.params.empty()) {
    KelvraVistacraft3_RuntimeParams params;
    // Read-modify-write: fields not named by --param keep the engine's current values.
    st = log_.record("getParams", KelvraVistacraft3_getParams(&handle_, &params));
    if (st != 0) return refused("getParams", st);
    for (const auto& p : opt_.params) {
      char* field = reinterpret_cast<char*>(&params) + p.first->offset;
      if (p.first->integer) {
        // parseOptions kept integer values whole and within int32 range, so this conversion is
        // exact.
        const int32_t v = (int32_t)p.second;
        memcpy(field, &v, sizeof v);
      } else {
        memcpy(field, &p.second, sizeof p.second);
      }
    }
    st = log_.record("setParams", KelvraVistacraft3_setParams(&handle_, &params));
    if (st != 0) return refused("setParams", st);
  }
  st = log_.record("start", KelvraVistacraft3_start(&handle_));
  if (st != 0) return refused("start", st);
  // Sent after start, and only when --gravity was given.
  if (opt_.haveGravity) {
    st = log_.record("setInitialRotationByGravity", KelvraVistacraft3_setInitialRotationByGravity(
                                                        &handle_, opt_.gravity[0], opt_.gravity[1], opt_.gravity[2]));
    if (st != 0) return refused("setInitialRotationByGravity", st);
  }
  // With a direction given the canvas is sized at start; otherwise after the
  // attach that decides the direction.
  if (opt_.direction != 0) {
    // A refusal here leaves the handle for run() to release.
    const int r = setOutputImages();
    if (r != kWritten) return r;
  }

  // On a terminal the progress line is rewritten after each frame with a carriage return.
  // Otherwise a line is printed every 10th frame and at the last.
  const bool tty = isatty(STDERR_FILENO) != 0;
  const size_t n = folder_.frames.size();
  double firstX = 0, firstY = 0;
  bool havePosition = false;
  Nv21 frame;
  for (size_t k = 0; k < n; ++k) {
    // A frame that fails to load ends the capture with exit code 3; run() still uninitialises the
    // engine.
    if (!kel_tool::loadFrame(folder_, k, &frame, &error)) return badInput(error);
    // Every gyroscope sample up to this frame's time stamp reaches the engine before the frame
    // does.
    feedGyro(folder_.frames[k].timestamp);
    KelvraVistacraft3_Image img{frame.width, frame.height, frame.y.data(), frame.vu.data(),
                                nullptr,     frame.width,  frame.width,    0};
    KelvraVistacraft3_AttachResult result{};
    if (outputSet_) attachedOnCanvas_++;
    const auto t0 = std::chrono::steady_clock::now();
    // The timing covers only the attach call, not the record that follows it.
    st = KelvraVistacraft3_attach(&handle_, &img, &result);
    attachMs_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    log_.record("attach", st);
    // The first photo date is fixed at the first attach, whatever its status.
    if (k == 0) firstDate_ = opt_.firstDate.empty() ? utcNow() : opt_.firstDate;
    // 0x80000000 alone: the frame was taken but has no canvas position yet
    // (the sweep direction is still undecided).
    if (st == 0x80000000u) {
      framesWithoutPosition_++;
    } else if (st != 0) {
      fprintf(stderr, "kelvra_capture: frame %zu of %zu: ", k + 1, n);
      return refused("attach", st);
    } else {
      last_ = result;
      // Each set bit is counted separately: guidance 0x9 adds one to 0x1 and one to 0x8.
      for (int bit = 0; bit < 16; ++bit)
        if (result.guidance & (1 << bit)) guidanceCounts_[1 << bit]++;
      // The first positioned frame becomes the origin for the angle-covered estimate.
      if (!havePosition) {
        firstX = result.position_x;
        firstY = result.position_y;
        havePosition = true;
      }
    }
    // The first accepted attach that reports a direction of 3 to 6 sizes the canvas. outputSet_
    // keeps this to once.
    if (!outputSet_ && st == 0 && result.direction >= 3 && result.direction <= 6) {
      const int r = setOutputImages();
      if (r != kWritten) return r;
    }
    if (!opt_.quiet && (tty || k + 1 == n || (k + 1) % 10 == 0)) {
      // Angle covered from the canvas positions: one frame extent along the
      // sweep spans the view angle across it.
      char covered[64] = "angle covered unknown";
      // Example: dx 1280 and dy 40 on 640-wide frames with aovx 60 give hypot 1280.6 / 640 · 60,
      // about 120.1 degrees.
      if (havePosition && st == 0) {
        const double dx = result.position_x - firstX, dy = result.position_y - firstY;
        const bool alongX = std::fabs(dx) >= std::fabs(dy);
        const double extent = alongX ? folder_.width : folder_.height;
        const double angle = alongX ? aovx : aovy;
        snprintf(covered, sizeof covered, "%.1f degrees covered", std::hypot(dx, dy) / extent * angle);
      }
      fprintf(stderr, "%sframe %zu of %zu, %s%s", tty ? "\r" : "", k + 1, n, covered, tty ? "   " : "\n");
    }
  }
  // Ends the carriage-return progress line, which has no newline of its own.
  if (tty && !opt_.quiet) fputc('\n', stderr);
  lastDate_ = opt_.lastDate.empty() ? utcNow() : opt_.lastDate;

  // The caller's swept angle is handed to the engine before end.
  if (opt_.haveSweptAngle) {
    st = log_.record("setOutputAngleHw", KelvraVistacraft3_setOutputAngleHw(&handle_, opt_.sweptAngle));
    if (st != 0) return refused("setOutputAngleHw", st);
  }
  const auto t0 = std::chrono::steady_clock::now();
  // end fills clip_ and endStatus_. Its status is kept in endResult_ even when refused, so the
  // JSON shows it.
  st = log_.record("end", KelvraVistacraft3_end(&handle_, clip_, opt_.endMode, &endStatus_));
  endMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  endResult_ = st;
  if (st != 0) return refused("end", st);

  // 64 KiB buffer. length goes in as the capacity and comes back as the number of bytes written,
  // which must fit.
  app1_.assign(65536, 0);
  int32_t length = (int32_t)app1_.size();
  st =
      log_.record("getGalleryData", KelvraVistacraft3_getGalleryData(&handle_, app1_.data(), &length, clip_,
                                                                     firstDate_.c_str(), lastDate_.c_str(), &gallery_));
  if (st != 0) return refused("getGalleryData", st);
  if (length < 0 || length > (int32_t)app1_.size()) {
    fprintf(stderr, "kelvra_capture: KelvraVistacraft3_getGalleryData reported %d bytes for a %zu-byte buffer\n",
            length, app1_.size());
    return kRefused;
  }
  // Trimmed to the reported length before the segment is checked and later embedded in the JPEG.
  app1_.resize((size_t)length);
  if (!kel_tool::checkApp1Segment(app1_.data(), app1_.size(), &error)) {
    fprintf(stderr, "kelvra_capture: KelvraVistacraft3_getGalleryData: %s\n", error.c_str());
    return kRefused;
  }
  haveGallery_ = true;
  // On success the engine is uninitialised here. handle_ is nulled even on a refused uninit, so
  // run's release does not call it again.
  st = log_.record("uninit", KelvraVistacraft3_uninit(&handle_));
  handle_ = nullptr;
  if (st != 0) return refused("uninit", st);
  return writeResults();
}

int Capture::writeResults() {
  std::string error;
  drawn_ = drawnAnything();
  // Raw output and preview are written whatever was drawn: they show what
  // the engine handed back.
  if (!opt_.raw.empty() && outputSet_) {
    // Luma plane followed by the chroma plane, exactly as the engine left them.
    std::vector<uint8_t> bytes(output_.y);
    bytes.insert(bytes.end(), output_.vu.begin(), output_.vu.end());
    if (!kel_tool::writeFileBytes(opt_.raw, bytes.data(), bytes.size(), &error)) return writeFailed(error);
  }
  if (!opt_.preview.empty() && outputSet_ &&
      !kel_tool::writePngRgba(opt_.preview, previewW_, previewH_, preview_.data(), &error))
    return writeFailed(error);
  if (!opt_.gallery.empty() && !kel_tool::writeFileBytes(opt_.gallery, app1_.data(), app1_.size(), &error))
    return writeFailed(error);

  // Nothing drawn stops with exit code 5. --allow-empty overrides this only when a canvas exists,
  // since without one there is no image to write.
  if (!drawn_ && !(opt_.allowEmpty && outputSet_)) {
    // Frames attached before the engine decides the direction have no place
    // on the canvas, and the frame that decides it is not drawn either: with
    // the direction left to the engine, only frames after the deciding one are.
    fprintf(stderr, "kelvra_capture: %s\n",
            !outputSet_ ? "the engine never decided the sweep direction, so no output image was set and nothing was "
                          "drawn; no panorama written (give --direction to size the canvas at start)"
            : attachedOnCanvas_ == 0
                ? "the engine decided the sweep direction only at the last frame, and frames are drawn only after "
                  "the one that decides it, so nothing was drawn; no panorama written (give --direction to draw "
                  "from the first frame)"
                : "the engine drew nothing into the output image: the clip rectangle it returned holds no sample "
                  "of non-zero luma (luma 0 marks a pixel nothing was drawn on); no panorama written");
    printJson("nothing drawn");
    return kNothingDrawn;
  }
  // The clip rectangle is the valid part; with nothing drawn (only written
  // when asked for) the whole canvas.
  int x0 = clip_[0], y0 = clip_[1], x1 = clip_[2], y1 = clip_[3];
  // An invalid clip, or an empty picture written on request, falls back to the whole canvas.
  if (!drawn_ || x0 < 0 || y0 < 0 || x1 > output_.width || y1 > output_.height || x1 <= x0 || y1 <= y0) {
    x0 = 0;
    y0 = 0;
    x1 = output_.width;
    y1 = output_.height;
  }
  std::vector<uint8_t> jpeg;
  // The engine's APP1 segment goes into the JPEG. Any error is prefixed with the output path.
  if (!kel_tool::encodeJpeg(output_, x0, y0, x1, y1, opt_.quality, app1_, &jpeg, &error) ||
      !kel_tool::writeFileBytes(opt_.output, jpeg.data(), jpeg.size(), &error))
    return writeFailed(opt_.output + ": " + error);
  if (!opt_.png.empty()) {
    kel_tool::RgbImage rgb;
    // The PNG is cut from the same rectangle as the JPEG.
    kel_tool::nv21ToRgb(output_, x0, y0, x1, y1, &rgb);
    if (!kel_tool::writePng(opt_.png, rgb, &error)) return writeFailed(error);
  }
  written_ = opt_.output;
  printJson(drawn_ ? "written" : "written empty");
  return kWritten;
}

void Capture::printJson(const char* outcome) const {
  std::string guidance = "{";
  // Only these eight bits are reported; a counted bit outside the table, such as 0x20, never
  // reaches the JSON.
  static const std::pair<int, const char*> kNames[] = {{0x1, "reverse_warning"},      {0x2, "too_far_warning_low"},
                                                       {0x4, "too_far_warning_high"}, {0x8, "too_fast_warning"},
                                                       {0x10, "registration_failed"}, {0x400, "reverse_error"},
                                                       {0x800, "too_far_error_low"},  {0x1000, "too_far_error_high"}};
  for (const auto& nm : kNames) {
    const auto it = guidanceCounts_.find(nm.first);
    // All eight keys always appear, with 0 for a bit never seen.
    guidance += (guidance.size() > 1 ? ",\"" : "\"") + std::string(nm.second) +
                "\":" + std::to_string(it == guidanceCounts_.end() ? 0 : it->second);
  }
  guidance += "}";
  char buf[1024];
  // "frames" is the number of attach calls made, which is smaller than the folder's count when a
  // capture stops early.
  snprintf(buf, sizeof buf,
           "{\"outcome\":\"%s\",\"frames\":%zu,\"frames_without_position\":%d,"
           "\"attach_ms\":{\"p50\":%.3f,\"p95\":%.3f,\"max\":%.3f},\"end_ms\":%.3f,\"end_result\":\"0x%08X\","
           "\"end_status\":%d,\"direction\":%d,\"direction_code\":%d,\"output\":{\"width\":%d,\"height\":%d},"
           "\"clip\":[%d,%d,%d,%d],\"drawn\":%s,",
           outcome, attachMs_.size(), framesWithoutPosition_, percentile(attachMs_, 0.5), percentile(attachMs_, 0.95),
           attachMs_.empty() ? 0.0 : *std::max_element(attachMs_.begin(), attachMs_.end()), endMs_, endResult_,
           endStatus_, last_.direction, last_.direction_code, outputSet_ ? output_.width : 0,
           outputSet_ ? output_.height : 0, clip_[0], clip_[1], clip_[2], clip_[3], drawn_ ? "true" : "false");
  std::string line = buf;
  // Present only when getGalleryData was accepted and its segment passed the check.
  if (haveGallery_) {
    snprintf(buf, sizeof buf,
             "\"gallery\":{\"bytes\":%zu,\"full_width\":%d,\"full_height\":%d,\"cropped_left\":%d,\"cropped_top\":%d,"
             "\"cropped_width\":%d,\"cropped_height\":%d},",
             app1_.size(), gallery_.full_width, gallery_.full_height, gallery_.cropped_left, gallery_.cropped_top,
             gallery_.cropped_width, gallery_.cropped_height);
    line += buf;
  }
  // Which rasteriser drew: the same frames give other bytes on another one.
  const std::string renderer = kel_host::glRendererName();
  // null when no renderer name is available, otherwise an escaped JSON string.
  line += "\"renderer\":" + (renderer.empty() ? std::string("null") : jsonString(renderer)) + ",";
  line += "\"guidance\":" + guidance + ",\"calls\":" + log_.json() +
          ",\"panorama\":" + (written_.empty() ? std::string("null") : jsonString(written_)) + "}";
  // Flushed so the line reaches stdout even when stdout is a pipe.
  printf("%s\n", line.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const int parsed = parseOptions(argc, argv, &opt);
  // 0 (help) or 2 (usage error) ends the program here; -1 goes on to run the capture.
  if (parsed >= 0) return parsed;
  Capture capture(opt);
  const int code = capture.run();
  return code;
}

// Raw frame files and the sensor-log conversion: plain stdio over files that an
// open function hands over.
#include "bindings/panorama/files.h"

#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <initializer_list>

#include "bindings/panorama/image_convert.h"

namespace {

// Writes rows rows of rowBytes bytes, row r starting at src + r * stride; with oneWrite the rows
// are taken as back to back and go out in one fwrite of rows * rowBytes bytes. True only when
// every byte was written.
bool writeRows(FILE* f, const uint8_t* src, int64_t rows, int64_t stride, int64_t rowBytes,
               bool oneWrite) {
  // Nothing to write, as for a zero height, counts as success, so the frame writer's && chain goes
  // on.
  if (rows <= 0 || rowBytes <= 0) return true;
  if (oneWrite) {
    size_t n = static_cast<size_t>(rows * rowBytes);
    return fwrite(src, 1, n, f) == n;
  }
  for (int64_t r = 0; r < rows; ++r) {
    if (fwrite(src + r * stride, 1, static_cast<size_t>(rowBytes), f) != static_cast<size_t>(rowBytes)) {
      return false;
    }
  }
  return true;
}

// One line of any length (the trailing newline dropped), or false at the end.
class LineReader {
 public:
  // A null file reads as empty, so a reader over an optional input that did not open yields no
  // lines.
  explicit LineReader(FILE* f) : file_(f) {}
  // getline owns and grows line_, so text() stays valid only until the next call.
  ~LineReader() { free(line_); }
  bool next() {
    if (file_ == nullptr) return false;
    ssize_t n = getline(&line_, &capacity_, file_);
    if (n < 0) return false;
    // Only one trailing newline goes; a carriage return before it stays in the text.
    if (n > 0 && line_[n - 1] == '\n') line_[n - 1] = '\0';
    return true;
  }
  const char* text() const { return line_; }

 private:
  FILE* file_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
};

// Nulls the variable after closing, so a second call on it does nothing.
void closeFile(FILE*& f) {
  if (f != nullptr) fclose(f);
  f = nullptr;
}

}  // namespace

extern "C" {

// The context is not used; name is opened as a plain path.
FILE* kel_jni_openPath(void*, const char* name, const char* mode) { return fopen(name, mode); }

// Counts what kel_jni_Raw_writeFrame writes: a plane whose stride is at most its row length as
// rows * rowBytes, else from the first row's start to the last row's end. Example: w 1920, h 1080,
// ys 2048 gives y = 1079 * 2048 + 1920 = 2211712.
kel_jni_RawSpans kel_jni_Raw_spans(int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w,
                                   int32_t h) {
  kel_jni_RawSpans s = {0, 0, 0};
  const int64_t half = h / 2;
  s.y = w >= ys ? static_cast<int64_t>(w) * h : kel_jni_planeSpan(h, ys, w);
  const int32_t c = w / 2;
  switch (id) {
    case 47:
      s.u = c < us ? kel_jni_planeSpan(half, us, c) : c * half;
      s.v = c < vs ? kel_jni_planeSpan(half, vs, c) : c * half;
      break;
    case 48: s.u = w < us ? kel_jni_planeSpan(half, us, w) : w * half; break;
    case 49: s.v = w < vs ? kel_jni_planeSpan(half, vs, w) : w * half; break;
    default: break;
  }
  return s;
}

kel_com_Status kel_jni_Raw_writeFrame(FILE* f, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int32_t id, int32_t ys, int32_t us,
                                      int32_t vs, int32_t w, int32_t h) {
  // Each oneWrite choice uses the same test as kel_jni_Raw_spans, so the bytes written match the
  // spans; after a failed write the && chain writes no later plane.
  bool ok = writeRows(f, y, h, ys, w, w >= ys);
  const int32_t c = w / 2, half = h / 2;
  switch (id) {
    case 47:
      ok = ok && writeRows(f, u, half, us, c, !(c < us));
      ok = ok && writeRows(f, v, half, vs, c, !(c < vs));
      break;
    case 48: ok = ok && writeRows(f, u, half, us, w, !(w < us)); break;
    case 49: ok = ok && writeRows(f, v, half, vs, w, !(w < vs)); break;
    default: break;
  }
  return ok ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status kel_jni_SensorLog_convert(kel_jni_OpenFn open, void* context, const char* dir,
                                         const char* name) {
  static const char* const kInputs[6] = {"device_info.txt", "input_sensor_info.txt", "sg.txt",
                                         "sa.txt",          "cr.txt",                "sh.txt"};
  char outPath[KEL_JNI_SENSOR_PATH_BYTES];
  char inPath[6][KEL_JNI_SENSOR_PATH_BYTES];
  if (name == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Every path is composed before anything opens: one that does not fit is
  // refused rather than cut to another file's name.
  int n = dir ? snprintf(outPath, sizeof outPath, "%s/%s", dir, name)
              : snprintf(outPath, sizeof outPath, "%s", name);
  // snprintf returns the length it would have written, so n at or above the buffer size means the
  // path was cut.
  if (n < 0 || n >= static_cast<int>(sizeof outPath)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int i = 0; i < 6; ++i) {
    n = dir ? snprintf(inPath[i], sizeof inPath[i], "%s/%s", dir, kInputs[i])
            : snprintf(inPath[i], sizeof inPath[i], "%s", kInputs[i]);
    if (n < 0 || n >= static_cast<int>(sizeof inPath[i])) return KEL_COM_ERROR_BAD_ARGUMENT;
  }

  // The log opens first; when it does not, no input is opened.
  FILE* out = open(context, outPath, "wt");
  if (out == nullptr) return KEL_COM_ERROR_FILE_OPEN;

  double d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  char device[256] = "";
  // A missing device file leaves all four values 0; an empty one sets d3 and d4 to fixed values; a
  // line that parses only in part keeps the fields before the failure.
  if (FILE* info = open(context, inPath[0], "rt")) {
    LineReader first(info);
    if (first.next()) {
      long long stamp = 0;
      sscanf(first.text(), "%lld %lf %lf %lf %lf %255s", &stamp, &d1, &d2, &d3, &d4, device);
    } else {
      d3 = 6.2744;
      d4 = 4.7182;
    }
    fclose(info);
  }
  if (device[0] == '\0') strcpy(device, "unknown");
  // The header is written before the required inputs open, so a failed conversion still leaves it
  // in the log.
  fprintf(out, "V 0 0 %08X 3\n", 0);
  fprintf(out, "S 0 0 %08X %.20f %.20f %.20f %f %f %s\n", 0, d1, d2, 0.0, d3, d4, device);
  fprintf(out, "IA 0 0 %08X %X\n", 0, 90);
  fprintf(out, "HA 0 0 %08X %X\n", 0, 0);

  // These three are required and open in turn, each only after the one before succeeded.
  FILE* frames = open(context, inPath[1], "rt");
  FILE* sg = frames ? open(context, inPath[2], "rt") : nullptr;
  FILE* sa = sg ? open(context, inPath[3], "rt") : nullptr;
  kel_com_Status result = KEL_COM_ERROR_FILE_OPEN;
  if (sa != nullptr) {
    FILE* cr = open(context, inPath[4], "rt");
    FILE* sh = open(context, inPath[5], "rt");
    // Puts each file at its start, whatever position the open function handed it over at.
    for (FILE* f : {frames, sg, sa, cr, sh}) {
      if (f != nullptr) rewind(f);
    }
    result = KEL_COM_OK;
    LineReader frameLines(frames), gyro(sg), accel(sa), crLines(cr), shLines(sh);
    // Frame line fields f1 to f21; f1, f6, f17, f19, f20 and f21 are used.
    int f1 = 0, f6 = 0, f11 = 0, f20 = 0;
    long long f2 = 0, f7 = 0, f12 = 0, f17 = 0, f18 = 0, f19 = 0, f21 = 0;
    double f3 = 0, f4 = 0, f5 = 0, f8 = 0, f9 = 0, f10 = 0, f13 = 0, f14 = 0, f15 = 0, f16 = 0;
    long long c1 = 0, c2 = 0, c4 = 0;
    int c3 = 0;
    long long hStamp = 0;
    double h1 = 0, h2 = 0;
    int gIndex = 0, aIndex = 0;
    long long gStamp = 0, aStamp = 0;
    double gx = 0, gy = 0, gz = 0, ax = 0, ay = 0, az = 0;
    // One block per frame line k. Fields a short line does not supply keep the previous line's
    // values, being declared outside the loop.
    for (int k = 0; frameLines.next(); ++k) {
      sscanf(frameLines.text(),
             "%d %lld %lf %lf %lf %d %lld %lf %lf %lf %d %lld %lf %lf %lf %lf %lld %lld %lld %d %lld",
             &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8, &f9, &f10, &f11, &f12, &f13, &f14, &f15, &f16,
             &f17, &f18, &f19, &f20, &f21);
      const long long t = f17;
      // cr is read forward only: lines with c1 below t are skipped for good, and the first with c1
      // >= t replaces f19 to f21 and is consumed; with none left the frame line's values stay.
      if (cr != nullptr) {
        while (crLines.next()) {
          sscanf(crLines.text(), "%lld %lld %d %lld", &c1, &c2, &c3, &c4);
          if (c1 >= t) {
            f19 = c2;
            f20 = c3;
            f21 = c4;
            break;
          }
        }
      }
      if (sh != nullptr) {
        // Every sh line up to and including the first stamped at or after t is copied as an H line
        // tagged with t and k.
        while (shLines.next()) {
          sscanf(shLines.text(), "%lld %lf %lf", &hStamp, &h1, &h2);
          fprintf(out, "H %lld %d %08X %lld %.20f %.20f\n", t, k, 0, hStamp, h1, h2);
          if (hStamp >= t) break;
        }
      }
      // sg lines go out until one whose index reaches the frame's f1, sa lines below until f6, so
      // each line is written once, under the first frame that reaches it.
      while (gyro.next()) {
        sscanf(gyro.text(), "%d %lld %lf %lf %lf", &gIndex, &gStamp, &gx, &gy, &gz);
        fprintf(out, "G %lld %d %08X %lld %.20f %.20f %.20f\n", t, k, 0, gStamp, gx, gy, gz);
        if (gIndex >= f1) break;
      }
      while (accel.next()) {
        sscanf(accel.text(), "%d %lld %lf %lf %lf", &aIndex, &aStamp, &ax, &ay, &az);
        fprintf(out, "A %lld %d %08X %lld %.20f %.20f %.20f\n", t, k, 0, aStamp, ax, ay, az);
        if (aIndex >= f6) break;
      }
      fprintf(out, "I %lld %d %08X %lld %lld %d %lld\n", t, k, 0, t, f19, f20, f21);
    }
    closeFile(cr);
    closeFile(sh);
  }
  closeFile(frames);
  closeFile(sg);
  closeFile(sa);
  // fclose flushes the log, so a failed write can show here; it turns success into
  // KEL_COM_ERROR_SYSTEM but leaves an open failure as it was.
  if (fclose(out) != 0 && result == KEL_COM_OK) result = KEL_COM_ERROR_SYSTEM;
  return result;
}

}  // extern "C"

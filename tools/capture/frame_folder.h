// Frames on disk for a capture: a folder of raw NV21/NV12 frames with a small
// text index, or an ordered sequence of PNG/JPEG pictures; the gyroscope
// file; and the folder the sweep maker writes.
//
// index.txt, one item a line, '#' starts a comment:
//   size <width> <height>        even, at most 16384
//   format NV21 | NV12
//   aov <horizontal> <vertical>  view angles in degrees
//   <time_ns> <file>             one line per frame, times not decreasing
// gyro.txt: "<time_ns> <rate_x> <rate_y> <rate_z>", radians per second about
// the device axes, times not decreasing.
#ifndef KEL_TOOLS_CAPTURE_FRAME_FOLDER_H
#define KEL_TOOLS_CAPTURE_FRAME_FOLDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/sweep/sweep.h"
#include "tools/sweep/yuv.h"

namespace kel_tool {

struct FrameFolder {
  std::string dir;
  bool pictures = false;  // a PNG/JPEG sequence rather than raw frames
  int width = 0;
  int height = 0;
  ChromaOrder order = ChromaOrder::kVU;
  bool haveAov = false;
  double aovx = 0;
  double aovy = 0;
  struct Frame {
    int64_t timestamp;
    std::string file;  // relative to dir
  };
  std::vector<Frame> frames;
};

// Reads index.txt when the folder has one, else lists its .png, .jpg and
// .jpeg files in name order, timed at fps from startNs (their size comes from
// the first picture). Checks that every raw frame exists with the right size.
// Every file read here must be a regular file: a FIFO or a device named
// index.txt, a frame or a gyroscope file is refused, never waited on.
bool openFrameFolder(const std::string& dir, double fps, FrameFolder* out, std::string* error);

// Frame k as NV21/NV12 (pictures are converted to NV21).
bool loadFrame(const FrameFolder& folder, size_t k, Nv21* out, std::string* error);

bool readGyroFile(const std::string& path, std::vector<GyroSampleRecord>* out, std::string* error);

// index.txt, frame_NNNN.nv21 (or .nv12), gyro.txt, poses.txt (time and the
// row-major world-from-device attitude of every frame), truth.png and
// truth.txt ("truth.png <lon0> <lat0> <pixels per degree>", as TruthGeometry).
bool writeSweepFolder(const Sweep& sweep, const std::string& dir, std::string* error);

}  // namespace kel_tool

#endif  // KEL_TOOLS_CAPTURE_FRAME_FOLDER_H

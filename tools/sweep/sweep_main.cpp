// kelvra_sweep: writes a generated sweep (frames, index, gyroscope samples,
// attitudes and the truth panorama) into a folder for kelvra_capture.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/capture/frame_folder.h"
#include "tools/capture/image_io.h"
#include "tools/common_args.h"
#include "tools/sweep/sweep.h"

namespace {

const char kUsage[] =
    "usage: kelvra_sweep [options] FOLDER\n"
    "Renders a camera sweep into FOLDER (index.txt, frame_NNNN.nv21, gyro.txt,\n"
    "poses.txt, truth.png, truth.txt).\n"
    "  --size WxH            frame size, even (320x240)\n"
    "  --frames N            number of frames (40)\n"
    "  --aov DEG             horizontal view angle (60)\n"
    "  --fps F               frame rate (30)\n"
    "  --speed DEG/S         turning rate, positive pans right (30)\n"
    "  --start DEG           heading of the first frame (0)\n"
    "  --pitch DEG           mean pitch (0)\n"
    "  --wobble P,R          pitch and roll wobble amplitudes in degrees (1,0.7)\n"
    "  --noise SIGMA         luma noise in 8-bit levels (1.5)\n"
    "  --drift D             exposure gain change over the sweep (0.04)\n"
    "  --gyro-hz F           gyroscope sample rate (200)\n"
    "  --seed N              scene and noise seed (1)\n"
    "  --nv12                write NV12 instead of NV21\n"
    "  --picture FILE        a PNG/JPEG panorama as the scene instead of the generated one\n"
    "  --cylinder            the picture is a 360-degree cylinder (default: equirectangular)\n";

// Returns exit status 2 for every command-line error. That keeps it apart from 3, an unreadable
// picture, and 1, a failed folder write.
int usage(const std::string& message) {
  fprintf(stderr, "kelvra_sweep: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kel_tool;
  SweepSettings settings;
  std::string folder, picture;
  bool cylinder = false;
  // Two value-less flags are matched first. Any other argument longer than two characters that
  // starts with "--" takes the next argv entry as its value. Anything else, including a bare "--",
  // is taken as the folder.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--nv12") {
      settings.order = ChromaOrder::kUV;
      continue;
    }
    if (a == "--cylinder") {
      cylinder = true;
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // An option that needs a value but is the last argument is refused before argv[++i] could
      // read past the end.
      if (i + 1 >= argc) return usage(a + " needs a value");
      const std::string v = argv[++i];
      double d = 0, pair[2];
      int64_t n = 0;
      bool ok = true;
      // "640x480" splits at the first 'x' into 640 and 480. Both must be even and within 2 to
      // 16384. The fields are assigned before the check, but a bad value ends the run at the !ok
      // test below.
      if (a == "--size") {
        const size_t x = v.find('x');
        int64_t w = 0, h = 0;
        ok = x != std::string::npos && parseInteger(v.substr(0, x), &w) && parseInteger(v.substr(x + 1), &h) &&
             w >= 2 && h >= 2 && w <= 16384 && h <= 16384 && !(w & 1) && !(h & 1);
        settings.width = (int)w;
        settings.height = (int)h;
      } else if (a == "--frames") {
        ok = parseInteger(v, &n) && n >= 1 && n <= 100000;
        settings.frames = (int)n;
      } else if (a == "--aov") {
        ok = parseNumber(v, &d) && d > 0 && d < 180;
        settings.aovx = d;
      } else if (a == "--fps") {
        ok = parseNumber(v, &d) && d > 0;
        settings.fps = d;
      } else if (a == "--speed") {
        ok = parseNumber(v, &settings.speed);
      } else if (a == "--start") {
        ok = parseNumber(v, &settings.startHeading);
      } else if (a == "--pitch") {
        ok = parseNumber(v, &d) && d > -60 && d < 60;
        settings.pitch = d;
      } else if (a == "--wobble") {
        // Both wobble amplitudes come from one value such as "1,0.7". The first is pitch and the
        // second is roll.
        ok = parseNumberList(v, 2, pair);
        settings.pitchWobble = pair[0];
        settings.rollWobble = pair[1];
      } else if (a == "--noise") {
        ok = parseNumber(v, &d) && d >= 0;
        settings.noise = d;
      } else if (a == "--drift") {
        ok = parseNumber(v, &settings.exposureDrift);
      } else if (a == "--gyro-hz") {
        ok = parseNumber(v, &d) && d > 0 && d <= 10000;
        settings.gyroHz = d;
      } else if (a == "--seed") {
        // A negative seed converts modulo 2^64, so -1 becomes 18446744073709551615.
        ok = parseInteger(v, &n);
        settings.seed = (uint64_t)n;
      } else if (a == "--picture") {
        // An empty value leaves picture empty, so the generated scene is used.
        picture = v;
      } else {
        return usage("unknown option " + a);
      }
      if (!ok) return usage("bad value for " + a + ": " + v);
      continue;
    }
    // Only one positional argument is accepted.
    if (!folder.empty()) return usage("more than one folder given");
    folder = a;
  }
  if (folder.empty()) return usage("no folder given");

  std::string error;
  // The picture lives in main, which outlives the sweep, as the picture constructor of Sweep
  // requires.
  RgbImage scene;
  if (!picture.empty() && !readPicture(picture, &scene, &error)) {
    fprintf(stderr, "kelvra_sweep: %s\n", error.c_str());
    return 3;
  }
  // --cylinder has no effect unless --picture is given.
  const Sweep sweep =
      picture.empty()
          ? Sweep(settings)
          : Sweep(settings, &scene, cylinder ? PictureProjection::kCylinder : PictureProjection::kEquirectangular);
  if (!writeSweepFolder(sweep, folder, &error)) {
    fprintf(stderr, "kelvra_sweep: %s\n", error.c_str());
    return 1;
  }
  // The summary goes to stderr like the errors, so stdout stays empty except for --help.
  fprintf(stderr, "kelvra_sweep: %d frames of %dx%d written to %s\n", settings.frames, settings.width, settings.height,
          folder.c_str());
  return 0;
}

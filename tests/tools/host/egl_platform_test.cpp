// kel-test-libs: kel_host_egl
// The host programs' EGL platform choice: Mesa's surfaceless platform only
// when the environment names none and no display server answers on its socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "tools/host/egl_platform.h"

namespace {

// Sets or removes the variables for one case and puts them back afterwards.
class Environment {
 public:
  // Each of the four variables is copied into a std::string before it is cleared, because unsetenv
  // and later setenv calls may invalidate the pointer getenv returned.
  Environment() {
    for (int i = 0; i < kCount; ++i) {
      const char* v = getenv(kNames[i]);
      had_[i] = v != nullptr;
      if (had_[i]) saved_[i] = v;
      unsetenv(kNames[i]);
    }
  }
  // Variables that were absent before the case stay absent, so one case's settings never reach the
  // next case or later tests.
  ~Environment() {
    for (int i = 0; i < kCount; ++i) {
      if (had_[i]) setenv(kNames[i], saved_[i].c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr int kCount = 4;
  static constexpr const char* kNames[kCount] = {"EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  bool had_[kCount];
  std::string saved_[kCount];
};

// A listening socket standing in for a Wayland compositor.
struct Listener {
  // Any leftover file at the path is removed first because bind fails on an existing name; ok
  // turns false if socket, bind or listen fails, and snprintf cuts a path longer than sun_path.
  explicit Listener(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    unlink(path.c_str());
    ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 1) == 0;
  }
  ~Listener() {
    close(fd);
    unlink(path.c_str());
  }
  std::string path;
  int fd;
  bool ok;
};

TEST(EglPlatform, SurfacelessOnlyWhenNothingIsChosenAndNoServerAnswers) {
  // mkdtemp rewrites the XXXXXX in place, so dir holds the real folder name afterwards.
  char dir[] = "/tmp/egl_platform_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The socket is named wayland-7 inside dir, so WAYLAND_DISPLAY=wayland-7 with
  // XDG_RUNTIME_DIR=dir reaches it, while wayland-8 in the same folder finds nothing.
  const Listener wayland(std::string(dir) + "/wayland-7");
  ASSERT_TRUE(wayland.ok);
  struct Case {
    const char* name;
    const char* platform;  // EGL_PLATFORM, or nullptr for unset
    const char* display;
    const char* wayland;
    const char* runtime;  // "*" for the folder with the listening socket
    bool surfaceless;
  };
  // An X display number nobody serves and an empty DISPLAY both lead to surfaceless, but a
  // host-qualified DISPLAY is left alone; any EGL_PLATFORM value, even an empty one, means no
  // override.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, nullptr, true},
      {"the user's platform", "x11", nullptr, nullptr, nullptr, false},
      {"an empty choice is a choice", "", nullptr, nullptr, nullptr, false},
      {"an X display nobody serves", nullptr, ":4711", nullptr, nullptr, true},
      {"an X screen nobody serves", nullptr, "unix:4711.0", nullptr, nullptr, true},
      {"an empty display name", nullptr, "", nullptr, nullptr, true},
      {"a remote X display is the user's to judge", nullptr, "far.example:0", nullptr, nullptr, false},
      {"a Wayland display that answers", nullptr, nullptr, "wayland-7", "*", false},
      {"a Wayland display by its path", nullptr, nullptr, wayland.path.c_str(), nullptr, false},
      {"a Wayland name nobody serves", nullptr, nullptr, "wayland-8", "*", true},
      {"a Wayland name without a runtime folder", nullptr, nullptr, "wayland-7", nullptr, true},
      {"the platform set beside a live display", "surfaceless", nullptr, "wayland-7", "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own Environment, so all four variables start unset and its destructor
    // restores them before the next case runs.
    Environment env;
    if (c.platform != nullptr) env.set("EGL_PLATFORM", c.platform);
    if (c.display != nullptr) env.set("DISPLAY", c.display);
    if (c.wayland != nullptr) env.set("WAYLAND_DISPLAY", c.wayland);
    // The "*" marker stands for the mkdtemp folder, whose name is only known at run time.
    if (c.runtime != nullptr) env.set("XDG_RUNTIME_DIR", std::string(c.runtime) == "*" ? dir : c.runtime);
    const char* chosen = kel_host::headlessEglPlatform();
    if (c.surfaceless) {
      // The null check comes first so EXPECT_STREQ never receives a null pointer; a null result
      // means the platform is left unchanged.
      ASSERT_NE(chosen, nullptr);
      EXPECT_STREQ(chosen, "surfaceless");
    } else {
      EXPECT_EQ(chosen, nullptr);
    }
  }
  rmdir(dir);
}

}  // namespace

#include "tools/host/egl_platform.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace kel_host {
namespace {

// True when a stream socket at the path accepts a connection; a leading '@'
// names an abstract socket.
bool answers(const std::string& path) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  memcpy(addr.sun_path, path.data(), path.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
  close(fd);
  return ok;
}

// An X display on this machine (":N", "unix:N", with or without ".S") answers
// on its local socket. A display on another host is taken as reachable: only
// the user can tell.
bool xServerAnswers(const char* display) {
  if (display == nullptr || display[0] == '\0') return false;
  std::string d = display;
  if (d.compare(0, 5, "unix:") == 0) d = d.substr(4);
  if (d[0] != ':') return true;
  std::string number = d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return answers(socket) || answers("@" + socket);
}

bool waylandAnswers(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] == '/') return answers(name);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  return answers(std::string(runtime) + "/" + name);
}

}  // namespace

const char* headlessEglPlatform() {
  if (getenv("EGL_PLATFORM") != nullptr) return nullptr;
  if (xServerAnswers(getenv("DISPLAY")) || waylandAnswers(getenv("WAYLAND_DISPLAY"))) return nullptr;
  return "surfaceless";
}

namespace {
const char* g_chosen = nullptr;
}  // namespace

void chooseEglPlatform() {
  const char* platform = headlessEglPlatform();
  if (platform != nullptr && setenv("EGL_PLATFORM", platform, 0) == 0) g_chosen = platform;
}

const char* chosenEglPlatform() { return g_chosen; }

namespace {
// Before main, and so before the program's first EGL call.
const bool g_choiceMade = (chooseEglPlatform(), true);
}  // namespace

}  // namespace kel_host

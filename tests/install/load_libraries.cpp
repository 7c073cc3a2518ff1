// Loads each library named after "--" and then checks where the loader took
// every object of the process from: each named library from its own path,
// and nothing from below a forbidden folder (the build and source trees).
//   kel_load_libraries FORBIDDEN_DIR... -- LIBRARY...
// Exit 0 when all loaded and none came from a forbidden folder; 1 otherwise,
// each fault on a line of its own.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string canonical(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Check {
  std::vector<std::string> forbidden, libraries;
  int faults = 0;
  int objects = 0;
};

int visit(struct dl_phdr_info* info, size_t, void* data) {
  Check& c = *static_cast<Check*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;  // the program itself
  const std::string path = canonical(info->dlpi_name);
  ++c.objects;
  for (const std::string& dir : c.forbidden) {
    if (path.compare(0, dir.size() + 1, dir + "/") == 0) {
      printf("%s was loaded from below %s\n", path.c_str(), dir.c_str());
      ++c.faults;
    }
  }
  for (const std::string& lib : c.libraries) {
    if (baseName(lib) == baseName(path) && lib != path) {
      printf("%s was loaded, not %s\n", path.c_str(), lib.c_str());
      ++c.faults;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Check c;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) c.forbidden.push_back(canonical(argv[i]));
  for (++i; i < argc; ++i) c.libraries.push_back(canonical(argv[i]));
  if (c.libraries.empty()) {
    fprintf(stderr, "usage: %s FORBIDDEN_DIR... -- LIBRARY...\n", argv[0]);
    return 2;
  }
  size_t loaded = 0;
  for (const std::string& lib : c.libraries) {
    if (dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) {
      ++loaded;
    } else {
      printf("%s did not load: %s\n", lib.c_str(), dlerror());
      ++c.faults;
    }
  }
  dl_iterate_phdr(visit, &c);
  printf("%zu of %zu libraries loaded, %d objects in the process, %d faults\n", loaded, c.libraries.size(),
         c.objects, c.faults);
  return c.faults == 0 ? 0 : 1;
}

// The main of a test program that holds several test files compiled as one
// unit (cmake/KelTestGroups.cmake). Each ctest entry runs the tests of one
// file in a process of its own: --kel_test_file=tests/<folder>/<name>_test.cpp.
// A --gtest_filter given as well narrows that file's tests further.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// GoogleTest's own pattern rule: '*' any run, '?' one character.
bool globMatch(const char* pat, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s != '\0') {
    if (*pat == '*') {
      star = pat++;
      resume = s;
    } else if (*pat == '?' || *pat == *s) {
      ++pat;
      ++s;
    } else if (star != nullptr) {
      pat = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == '\0';
}

bool anyMatch(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(':', start);
    if (end == std::string::npos) end = patterns.size();
    if (end > start && globMatch(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

// "positive[-negative]", as --gtest_filter reads it.
bool filterMatch(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
  return (positive.empty() || anyMatch(positive, name)) && !anyMatch(negative, name);
}

// The compiler names an included file by the folder it was found in and the
// path as written, so only the path from the tree's top is compared.
bool sameFile(const char* seen, const std::string& wanted) {
  const size_t n = std::strlen(seen);
  if (n < wanted.size() || std::strcmp(seen + n - wanted.size(), wanted.c_str()) != 0) return false;
  return n == wanted.size() || seen[n - wanted.size() - 1] == '/';
}

}  // namespace

int main(int argc, char** argv) {
  static const char kFlag[] = "--kel_test_file=";
  std::string file;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
      file = argv[i] + sizeof kFlag - 1;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleTest(&argc, argv);
  if (file.empty()) return RUN_ALL_TESTS();

  const std::string given = GTEST_FLAG_GET(filter);
  std::string filter;
  bool fileHasTests = false;
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const testing::TestSuite* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const testing::TestInfo* info = suite->GetTestInfo(t);
      if (!sameFile(info->file(), file)) continue;
      fileHasTests = true;
      const std::string name = std::string(suite->name()) + "." + info->name();
      if (!filterMatch(given, name)) continue;
      if (!filter.empty()) filter += ':';
      filter += name;
    }
  }
  // A name that matches no file would otherwise run nothing and pass.
  if (!fileHasTests) {
    std::fprintf(stderr, "no test of this program comes from %s\n", file.c_str());
    return 1;
  }
  // Nothing of the file left by the caller's filter: a filter no name matches.
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  return RUN_ALL_TESTS();
}

// The fuzzer's runner. It hands the seeds to a worker process (this program
// with --worker), which runs one sequence after another in process and says
// on a pipe which seed it begins and ends. A worker that dies (a sanitizer's
// report, a signal) or that finds a wrong result names the seed it was on;
// the runner then shrinks that seed's sequence by replaying subsets in fresh
// processes, prints the seed and the shortest failing sequence it found, and
// goes on with a new worker from the next seed.
//
//   api_fuzz [--seeds 1-20000|3,17,99|N] [--budget SECONDS] [--shrink-budget SECONDS]
//   api_fuzz --replay SEED [--keep 0,4,7]     one sequence, or part of it
//   api_fuzz --print SEED                     the calls of a seed
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/api_fuzz_calls.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_FUZZ_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEL_FUZZ_LEAK_CHECK 1
#endif
#ifdef KEL_FUZZ_LEAK_CHECK
#include <sanitizer/lsan_interface.h>

// Runs by hand get what the test command sets in ASAN_OPTIONS (which still
// overrides this): LeakSanitizer's tracer can crash at exit on the runtime's
// corrupt record of a thread's dynamic TLS, kept by intercepting
// __tls_get_addr, once the GL driver's threads are gone; without the
// interception the same sequences end cleanly and report no leak.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

constexpr int kFoundWrongResult = 42;
constexpr int kFoundLeak = 43;
constexpr int kSeedTimeoutSeconds = 300;
constexpr int kShrinkTrials = 250;
// Shrinking replays whole captures, seconds each in a sanitizer build: all
// the shrinking of one run stops after this long (by default), so that a run
// with failures still ends inside the test command's time limit; the seed and
// the command that replays it are printed before shrinking starts.
constexpr double kShrinkSeconds = 240;

std::vector<uint64_t> parseSeeds(const std::string& seedList) {
  std::vector<uint64_t> seeds;
  std::stringstream in(seedList);
  std::string part;
  while (std::getline(in, part, ',')) {
    const size_t dash = part.find('-');
    if (dash == std::string::npos) {
      const uint64_t v = strtoull(part.c_str(), nullptr, 10);
      // A single number alone is a count: seeds 1 to N.
      if (seedList.find_first_of(",-") == std::string::npos) {
        for (uint64_t s = 1; s <= v; ++s) seeds.push_back(s);
        return seeds;
      }
      seeds.push_back(v);
    } else {
      const uint64_t a = strtoull(part.substr(0, dash).c_str(), nullptr, 10);
      const uint64_t b = strtoull(part.substr(dash + 1).c_str(), nullptr, 10);
      for (uint64_t s = a; s <= b; ++s) seeds.push_back(s);
    }
  }
  return seeds;
}

std::vector<size_t> parseList(const std::string& text) {
  std::vector<size_t> v;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) v.push_back((size_t)strtoull(part.c_str(), nullptr, 10));
  }
  return v;
}

std::string joinList(const std::vector<size_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// ---- the worker side ---------------------------------------------------------

// The sanitizers report on stderr; it keeps only the current sequence's
// output, so that a report is found whole however many seeds ran before it.
void restartLog() {
  if (ftruncate(2, 0) == 0) lseek(2, 0, SEEK_SET);
}

int runSequence(const std::vector<apifuzz::Call>& calls) {
  const apifuzz::Outcome out = apifuzz::execute(calls);
  if (!out.failure.empty()) {
    fprintf(stderr, "FAILURE: %s\n", out.failure.c_str());
    return kFoundWrongResult;
  }
#ifdef KEL_FUZZ_LEAK_CHECK
  if (__lsan_do_recoverable_leak_check() != 0) return kFoundLeak;
#endif
  return 0;
}

int setUpWorker() {
  const std::string error = apifuzz::prepare();
  if (!error.empty()) {
    fprintf(stderr, "cannot load the library: %s\n", error.c_str());
    return 2;
  }
  return 0;
}

int worker(const std::vector<uint64_t>& seeds, size_t from, int reportFd, double deadline) {
  if (const int st = setUpWorker()) return st;
  for (size_t i = from; i < seeds.size(); ++i) {
    if (deadline > 0 && now() > deadline) break;
    restartLog();
    dprintf(reportFd, "B %zu\n", i);
    const int st = runSequence(apifuzz::generate(seeds[i]));
    if (st != 0) return st;
    dprintf(reportFd, "E %zu\n", i);
  }
  restartLog();
  return 0;
}

int replay(uint64_t seed, const std::string& keep) {
  if (const int st = setUpWorker()) return st;
  std::vector<apifuzz::Call> calls = apifuzz::generate(seed);
  if (!keep.empty()) {
    std::vector<apifuzz::Call> kept;
    for (size_t i : parseList(keep))
      if (i < calls.size()) kept.push_back(calls[i]);
    calls.swap(kept);
  }
  return runSequence(calls);
}

// ---- the runner side ---------------------------------------------------------

struct Child {
  int status = 0;        // as from waitpid
  bool timedOut = false;
  std::string lastBegun; // the last "B i" without its "E i"
  size_t finished = 0;   // sequences that ended well
};

std::string self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, (size_t)n) : std::string("api_fuzz");
}

// Runs this program with the arguments, its stderr into logPath; the report
// pipe, when wanted, is read line by line until the child ends.
Child spawn(const std::vector<std::string>& args, const std::string& logPath, bool report) {
  int fds[2] = {-1, -1};
  if (report && pipe(fds) != 0) fds[0] = fds[1] = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) dup2(log, 2);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    if (fds[0] >= 0) close(fds[0]);
    std::vector<std::string> full = args;
    if (fds[1] >= 0) {
      full.push_back("--report-fd");
      full.push_back(std::to_string(fds[1]));
    }
    std::vector<char*> argv;
    const std::string exe = self();
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Child c;
  if (fds[1] >= 0) close(fds[1]);
  if (fds[0] >= 0) {
    std::string pending;
    double lastBegin = now();
    for (;;) {
      pollfd p = {fds[0], POLLIN, 0};
      const int ready = poll(&p, 1, 1000);
      if (ready == 0) {
        if (!c.lastBegun.empty() && now() - lastBegin > kSeedTimeoutSeconds) {
          kill(pid, SIGKILL);
          c.timedOut = true;
          break;
        }
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      char buf[512];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, (size_t)n);
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (line.size() > 2 && line[0] == 'B') {
          c.lastBegun = line.substr(2);
          lastBegin = now();
        } else if (line.size() > 2 && line[0] == 'E') {
          c.lastBegun.clear();
          ++c.finished;
        }
      }
    }
    close(fds[0]);
  }
  waitpid(pid, &c.status, 0);
  return c;
}

bool failed(const Child& c) { return c.timedOut || !WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What kind of failure a log shows: the sanitizer's kind, a wrong result, a
// leak or a signal; replays must fail the same way to count.
std::string kindOf(const Child& c, const std::string& log) {
  if (c.timedOut) return "hang";
  for (const char* key : {"ERROR: AddressSanitizer: ", "runtime error: ", "FAILURE: ", "ERROR: LeakSanitizer: "}) {
    const size_t at = log.find(key);
    if (at == std::string::npos) continue;
    size_t end = log.find_first_of("\n", at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Addresses and counts differ between runs; the words before them do not.
    const size_t cut = line.find_first_of("0123456789", strlen(key));
    if (cut != std::string::npos) line = line.substr(0, cut);
    return line;
  }
  if (WIFSIGNALED(c.status)) return "signal " + std::to_string(WTERMSIG(c.status));
  if (WIFEXITED(c.status) && WEXITSTATUS(c.status) == kFoundLeak) return "leak";
  return "exit " + std::to_string(WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1);
}

std::string tail(const std::string& log, size_t lines) {
  size_t at = log.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) {
    at = log.rfind('\n', at - 1);
    if (at == std::string::npos) return log;
  }
  return log.substr(at + 1);
}

// Delta debugging over the calls of one seed: drops runs of calls, halving the
// run length, while the replay still fails the same way.
std::vector<size_t> shrink(uint64_t seed, const std::string& kind, const std::string& logPath, double until) {
  const size_t n = apifuzz::generate(seed).size();
  std::vector<size_t> kept(n);
  for (size_t i = 0; i < n; ++i) kept[i] = i;
  int trials = 0;
  auto more = [&] { return trials < kShrinkTrials && now() < until; };
  for (size_t chunk = n / 2; chunk >= 1 && more(); chunk /= 2) {
    for (size_t start = 0; start < kept.size() && more();) {
      std::vector<size_t> candidate;
      for (size_t i = 0; i < kept.size(); ++i)
        if (i < start || i >= start + chunk) candidate.push_back(kept[i]);
      if (candidate.empty()) {
        start += chunk;
        continue;
      }
      ++trials;
      const Child c = spawn({"--replay", std::to_string(seed), "--keep", joinList(candidate)}, logPath, false);
      if (failed(c) && kindOf(c, readFile(logPath)) == kind) {
        kept.swap(candidate);
      } else {
        start += chunk;
      }
    }
  }
  return kept;
}

std::string tempLog(const char* what) {
  const char* base = getenv("KEL_TEST_TMP");
  std::string dir = base != nullptr && base[0] != '\0' ? base : "/tmp";
  mkdir(dir.c_str(), 0755);
  return dir + "/api_fuzz_" + std::to_string(getpid()) + "_" + what + ".log";
}

int runner(const std::string& seedList, const std::vector<uint64_t>& seeds, double budget, double shrinkBudget) {
  const double start = now();
  const double deadline = budget > 0 ? start + budget : 0;
  double shrinkLeft = shrinkBudget;
  const std::string workerLog = tempLog("worker"), shrinkLog = tempLog("shrink");
  std::vector<uint64_t> failures;
  size_t from = 0, ran = 0;
  while (from < seeds.size()) {
    std::vector<std::string> args = {"--worker", "--seeds", seedList, "--from", std::to_string(from)};
    if (deadline > 0) {
      args.push_back("--deadline-in");
      args.push_back(std::to_string(deadline - now()));
    }
    const Child c = spawn(args, workerLog, true);
    ran += c.finished;
    if (!failed(c)) break;
    if (c.lastBegun.empty()) {
      // Died between sequences: the start-up or the exit.
      fprintf(stderr, "the worker failed outside any sequence:\n%s\n", tail(readFile(workerLog), 60).c_str());
      failures.push_back(0);
      break;
    }
    const size_t index = (size_t)strtoull(c.lastBegun.c_str(), nullptr, 10);
    const uint64_t seed = seeds[index];
    ++ran;
    const std::string log = readFile(workerLog);
    const std::string kind = kindOf(c, log);
    failures.push_back(seed);
    fprintf(stderr, "\n=== seed %llu failed: %s\n%s\n", (unsigned long long)seed, kind.c_str(), tail(log, 60).c_str());
    fprintf(stderr, "=== replay: %s --replay %llu\n", self().c_str(), (unsigned long long)seed);
    const double shrinkStart = now();
    const std::vector<size_t> kept = shrink(seed, kind, shrinkLog, shrinkStart + (shrinkLeft > 0 ? shrinkLeft : 0));
    shrinkLeft -= now() - shrinkStart;
    const std::vector<apifuzz::Call> calls = apifuzz::generate(seed);
    fprintf(stderr, "=== seed %llu: shortest failing sequence found, %zu of %zu calls:\n", (unsigned long long)seed,
            kept.size(), calls.size());
    for (size_t i : kept) fprintf(stderr, "  [%zu] %s\n", i, apifuzz::describe(calls[i]).c_str());
    fprintf(stderr, "=== replay: api_fuzz --replay %llu --keep %s\n", (unsigned long long)seed, joinList(kept).c_str());
    from = index + 1;
    if (deadline > 0 && now() > deadline) break;
  }
  unlink(workerLog.c_str());
  unlink(shrinkLog.c_str());
  printf("%zu sequences in %.0f s, %zu failed", ran, now() - start, failures.size());
  for (uint64_t s : failures) printf(" %llu", (unsigned long long)s);
  printf("\n");
  // Without a time budget every seed runs: a worker that stopped early (or a
  // report pipe that lost lines) must not pass for a clean run.
  if (deadline == 0 && failures.empty() && ran != seeds.size()) {
    printf("%zu sequences ran of %zu seeds\n", ran, seeds.size());
    return 1;
  }
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string seeds = "1-20", keep;
  double budget = 0, deadlineIn = 0, shrinkBudget = kShrinkSeconds;
  bool isWorker = false;
  long long replaySeed = -1, printSeed = -1;
  size_t from = 0;
  int reportFd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--seeds" && more) seeds = argv[++i];
    else if (a == "--budget" && more) budget = atof(argv[++i]);
    else if (a == "--shrink-budget" && more) shrinkBudget = atof(argv[++i]);
    else if (a == "--worker") isWorker = true;
    else if (a == "--from" && more) from = (size_t)strtoull(argv[++i], nullptr, 10);
    else if (a == "--report-fd" && more) reportFd = atoi(argv[++i]);
    else if (a == "--deadline-in" && more) deadlineIn = atof(argv[++i]);
    else if (a == "--replay" && more) replaySeed = atoll(argv[++i]);
    else if (a == "--keep" && more) keep = argv[++i];
    else if (a == "--print" && more) printSeed = atoll(argv[++i]);
    else {
      fprintf(stderr,
              "usage: %s [--seeds 1-20000|3,17|N] [--budget SECONDS] [--shrink-budget SECONDS] | --replay SEED "
              "[--keep 0,4] | --print SEED\n",
              argv[0]);
      return 2;
    }
  }
  if (printSeed >= 0) {
    const std::vector<apifuzz::Call> calls = apifuzz::generate((uint64_t)printSeed);
    for (size_t i = 0; i < calls.size(); ++i) printf("[%zu] %s\n", i, apifuzz::describe(calls[i]).c_str());
    return 0;
  }
  if (replaySeed >= 0) return replay((uint64_t)replaySeed, keep);
  const std::vector<uint64_t> list = parseSeeds(seeds);
  if (isWorker) return worker(list, from, reportFd, deadlineIn > 0 ? now() + deadlineIn : 0);
  return runner(seeds, list, budget, shrinkBudget);
}

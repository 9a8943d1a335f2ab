// tavrel-busy-cores: runs a command while every core of the machine is kept busy, for the tests
// whose answer must not depend on how busy the machine is.
//
//   tavrel-busy-cores [--threads N] [--] COMMAND [ARGS...]
//
// Spinning threads at normal priority (by default two per core, as two builds running beside the
// tests would make them) start before the command and stop once it has ended. The exit status
// is the command's own (128 + the signal when a signal ended it; 127 when it could not start).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kSpinnersPerCore = 2;

int Usage() {
  std::fprintf(stderr, "usage: tavrel-busy-cores [--threads N] [--] COMMAND [ARGS...]\n");
  return 2;
}

// Arithmetic the compiler cannot drop, until told to stop.
void Spin(const std::atomic<bool>* stop) {
  volatile std::uint64_t x = 1;
  while (!stop->load(std::memory_order_relaxed)) {
    for (int i = 0; i < 10000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  unsigned cores = std::thread::hardware_concurrency();
  int spinners = static_cast<int>(cores == 0 ? 2 : cores) * kSpinnersPerCore;
  if (arg < argc && std::strcmp(argv[arg], "--threads") == 0) {
    if (arg + 1 >= argc) return Usage();
    char* end = nullptr;
    const long n = std::strtol(argv[arg + 1], &end, 10);
    if (end == argv[arg + 1] || *end != '\0' || n < 1 || n > 256) return Usage();
    spinners = static_cast<int>(n);
    arg += 2;
  }
  if (arg < argc && std::strcmp(argv[arg], "--") == 0) ++arg;
  if (arg >= argc) return Usage();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(spinners));
  for (int i = 0; i < spinners; ++i) threads.emplace_back(Spin, &stop);
  std::fprintf(stderr, "tavrel-busy-cores: %d spinning threads on %u cores\n", spinners, cores);

  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[arg], nullptr, nullptr, &argv[arg], environ);
  int status = 127;
  if (spawned != 0) {
    std::fprintf(stderr, "tavrel-busy-cores: cannot run %s: %s\n", argv[arg],
                 std::strerror(spawned));
  } else {
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) status = 128 + WTERMSIG(wstatus);
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  return status;
}

/*
 * Starts the built program with posix_spawn, sending its standard output to a pipe or a named file
 * and its standard error to a pipe or a pseudo-terminal, then reads both streams to their end with
 * poll and reaps the child. The constructor records a start error instead of throwing and leaves
 * pid_ at -1, so Started tells the caller whether to go on. Finish drains the output, kills the
 * child once its deadline passes and reaps it; the destructor kills and reaps any child that
 * Finish never reached. RunCli does both steps in order, and Lines splits the captured text.
 */
#include "cli_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace cli_test {

namespace {

// Each extra entry first removes every inherited entry that starts with its "NAME=" and is then
// appended; for example, "LANG=C" drops an inherited "LANG=en_US.UTF-8".
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  return env;
}

// The pointers point into the strings, so the vector must stay alive and unresized until
// posix_spawn returns; the trailing null ends argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A pseudo-terminal pair: the master for the test, the slave's path for the child.
bool OpenTerminal(int* master, std::string* slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0) return false;
  char name[128];
  if (grantpt(*master) != 0 || unlockpt(*master) != 0 ||
      ptsname_r(*master, name, sizeof name) != 0) {
    close(*master);
    return false;
  }
  *slave = name;
  return true;
}

}  // namespace

// On every early return pid_ stays -1, so Started() reports false and RunCli passes startError_ on
// as the result's err.
CliChild::CliChild(const ChildSetup& setup, const ChildStdout& out) {
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    startError_ = std::strerror(errno);
    return;
  }
  int errSlave = -1;
  if (setup.stderrOnTerminal) {
    std::string slave;
    if (!OpenTerminal(&err_, &slave) ||
        (errSlave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
      startError_ = "no pseudo-terminal";
      return;
    }
  } else {
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      startError_ = std::strerror(errno);
      return;
    }
    err_ = errPipe[0];
    errSlave = errPipe[1];
  }
  out_ = outPipe[0];
  // The child still gets the write end, and with no reader left its writes fail with EPIPE or
  // raise SIGPIPE.
  if (out.closedPipe) {
    // Nobody will read what the child writes: its writes fail (or SIGPIPE ends it).
    close(out_);
    out_ = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.path.empty()) {
    // The file is opened without O_TRUNC, which suits a device such as /dev/full; an existing
    // regular file is overwritten from its start.
    posix_spawn_file_actions_addopen(&actions, 1, out.path.c_str(), O_WRONLY | O_CREAT, 0600);
  } else {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, errSlave, 2);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  std::vector<std::string> args = {TAVREL_CLI_PROGRAM};
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  std::vector<std::string> env = MergedEnvironment(setup.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // The child starts with SIGPIPE's default action, as from a shell, whatever this test ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int spawned =
      posix_spawn(&pid_, TAVREL_CLI_PROGRAM, &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the write ends so that reads see end-of-file once the child
  // exits; otherwise Finish would keep polling until its deadline.
  close(outPipe[1]);
  close(errSlave);
  if (spawned != 0) {
    pid_ = -1;
    startError_ = std::string("posix_spawn: ") + std::strerror(spawned);
  }
}

CliChild::~CliChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool CliChild::Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

ChildResult CliChild::Finish(std::chrono::milliseconds limit) {
  ChildResult result;
  if (pid_ <= 0) return result;
  // Once the deadline passes the child gets SIGKILL exactly once, and polling goes on in 100 ms
  // steps until both streams close.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  // Both streams to their end (a terminal's master reports its end as an error once the child
  // and everything it started have let go of the slave).
  while (out_ >= 0 || err_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(pid_, SIGKILL);
      killed = true;
    }
    // poll ignores an entry whose descriptor is -1, so a stream that is already closed drops out
    // of the wait.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, killed ? 100 : static_cast<int>(std::min<long>(left.count(), 100))) < 0 &&
        errno != EINTR) {
      break;
    }
    int* ends[2] = {&out_, &err_};
    std::string* texts[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*ends[i], buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*ends[i]);
        *ends[i] = -1;
      }
    }
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) {
    result.ended = std::chrono::steady_clock::now();
    // The exit status is kept only when the deadline did not kill the child, so a killed run
    // reports -1.
    if (WIFEXITED(status) && !killed) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.killedBy = WTERMSIG(status);
  }
  pid_ = -1;
  return result;
}

ChildResult RunCli(const ChildSetup& setup, const ChildStdout& out) {
  CliChild child(setup, out);
  if (!child.Started()) {
    ChildResult failed;
    failed.err = child.StartError();
    return failed;
  }
  return child.Finish();
}

// Empty lines are dropped and a last line without a newline is kept; for example, "a\n\nb" gives
// {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace cli_test

// Runs the built tavrel-cli as a user would: a child process with its own arguments, standard
// output and standard error read to the end, and its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace cli_test {

struct ChildSetup {
  std::vector<std::string> args;  // after the program's name
  // "NAME=value" entries added to (or replacing those in) the test's own environment.
  std::vector<std::string> env;
  std::string cwd;                // empty: the test's own
  bool stderrOnTerminal = false;  // standard error on a pseudo-terminal instead of a pipe
};

// Where the child's standard output goes: a pipe the test reads (default), a file opened for
// writing (e.g. /dev/full), or a pipe whose reading end is closed before the child starts.
struct ChildStdout {
  std::string path;
  bool closedPipe = false;
};

struct ChildResult {
  int status = -1;   // exit status; -1 when it did not exit by itself
  int killedBy = 0;  // the signal that ended it, when one did
  std::string out;
  std::string err;  // what reached standard error (the terminal's output when on one)
  std::chrono::steady_clock::time_point ended;
};

class CliChild {
 public:
  explicit CliChild(const ChildSetup& setup, const ChildStdout& out = {});
  ~CliChild();  // kills a child still running
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  bool Signal(int signal) const;
  // Reads its output until it ends; after `limit` it is killed (status -1).
  ChildResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(150));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string startError_;
};

// Runs to the end.
ChildResult RunCli(const ChildSetup& setup, const ChildStdout& out = {});

// Non-empty lines of text.
std::vector<std::string> Lines(const std::string& text);

}  // namespace cli_test

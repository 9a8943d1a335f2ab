/*
 * Runs pyserial's example RFC 2217 server as a child of /usr/bin/python3, through the wrapper
 * script beside the tests. Its stdout and stderr go to a log in a fresh temporary directory. Start
 * polls that log until the wrapper prints "listening <port>" and takes the port from it. The
 * destructor stops the child and removes the directory, so every failure in Start after the
 * directory exists only has to return nullptr.
 */
#include "tests/e2e/pyserial_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/ser2net_fixture.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Debian's own interpreter: pyserial is its package, not a private Python's.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kServerStartWait = std::chrono::seconds(10);

std::string Example() {
  // Either the plain or the gzipped copy counts, and the path found is passed to the wrapper as
  // is.
  for (const char* path : {"/usr/share/doc/python3-serial/examples/rfc2217_server.py",
                           "/usr/share/doc/python3-serial/examples/rfc2217_server.py.gz"}) {
    if (access(path, R_OK) == 0) return path;
  }
  return {};
}

std::string Wrapper() {
  return std::string(TAVREL_SOURCE_DIR) + "/tests/e2e/pyserial_rfc2217_server.py";
}

}  // namespace

std::string PyserialServer::Missing() {
  if (access(kPython, X_OK) != 0) return "no /usr/bin/python3";
  if (Example().empty()) {
    return "pyserial's example RFC 2217 server is not installed (python3-serial; scripts/deps.sh "
           "test installs it)";
  }
  return {};
}

std::unique_ptr<PyserialServer> PyserialServer::Start(const std::string& device,
                                                      std::string* error) {
  *error = Missing();
  if (!error->empty()) return nullptr;
  // mkdtemp fills in the XXXXXX in place, so the array must be writable; afterwards it holds the
  // directory's name.
  char pattern[] = "/tmp/tavrel-pyserial-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PyserialServer> server(new PyserialServer);
  server->dir_ = pattern;
  const std::string log = server->dir_ + "/server.log";

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptor 1 opens the log and 2 is duplicated from it, so both streams land in the one file
  // Output reads. Stdin is /dev/null, so reads there get end-of-file.
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {kPython, Wrapper(), Example(), device};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kPython, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    *error = std::string("cannot start python3: ") + std::strerror(spawned);
    return nullptr;
  }
  server->pid_ = pid;

  const Clock::time_point until = Clock::now() + kServerStartWait;
  while (Clock::now() < until) {
    std::istringstream said(server->Output());
    std::string word;
    int port = 0;
    // The log is parsed from its start each time. The first word must be "listening" and the
    // number a valid TCP port; anything else, including a partly written line, waits another 20
    // ms.
    if (said >> word >> port && word == "listening" && port > 0 && port < 65536) {
      server->port_ = static_cast<std::uint16_t>(port);
      return server;
    }
    int status = 0;
    // A child that has exited is reaped here and pid_ cleared, so the destructor does not signal a
    // pid that may since have been reused.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      server->pid_ = -1;
      *error = "the server ended at start:\n" + server->Output();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the server did not listen within 10 s:\n" + server->Output();
  return nullptr;  // the destructor stops it
}

PyserialServer::~PyserialServer() {
  // pid_ is -1 when the child never started or has already been reaped.
  if (pid_ > 0) StopServerProcess(pid_, SIGTERM);
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string PyserialServer::Url() const { return LoopbackUrl(port_); }

std::string PyserialServer::Output() const { return ReadTextFile(dir_ + "/server.log"); }

}  // namespace e2e

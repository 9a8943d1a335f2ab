/*
 * Runs ser2net in front of serial devices, and holds helpers the pyserial fixture shares: the
 * loopback RFC 2217 URL, a COM-number-to-URL mapping file, stopping a child within a deadline, and
 * reading a text file. StartMany writes a YAML config that gives each device its own free loopback
 * port. It spawns ser2net in the foreground, logging to a file, and waits until the kernel's TCP
 * table shows every port listening. If ser2net exits at start, it retries up to three times on
 * fresh ports. DelayingProxy is a one-thread TCP relay that holds each chunk for a fixed delay in
 * each direction, serving one client at a time.
 */
#include "tests/e2e/ser2net_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long ser2net may take to listen, and to end once asked.
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(3);
// Each attempt picks fresh ports, since another process may take a port between FreePort closing
// it and ser2net binding it.
constexpr int kStartAttempts = 3;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes bind choose any free port.
  address.sin_port = htons(port);
  return address;
}

// A port of 127.0.0.1 that was free a moment ago (the OS hands out the next one rarely soon).
std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  // The socket is closed before returning, so the port is not reserved. 0 means no port could be
  // had.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table so that asking
// opens no connection (ser2net would open the device for it).
bool Listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  // The loopback address is written as the table writes it, followed by the port in four
  // upper-case hex digits: port 2217 gives 0100007F:08A9.
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is LISTEN. Connections that use the same local port show other states and are
    // skipped.
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

}  // namespace

std::string LoopbackUrl(std::uint16_t port) {
  return "rfc2217://127.0.0.1:" + std::to_string(port);
}

void MapComToUrl(const std::string& configDir, int number, const std::string& url) {
  // The entry is configDir/tavrel/ports/comN and holds the URL and a newline; number 3 gives
  // .../tavrel/ports/com3.
  const fs::path ports = fs::path(configDir) / "tavrel" / "ports";
  fs::create_directories(ports);
  const fs::path entry = ports / ("com" + std::to_string(number));
  std::error_code ignored;
  // Any old entry is removed first, so a link there is not written through. A failed removal is
  // ignored.
  fs::remove(entry, ignored);
  std::ofstream(entry) << url << "\n";
}

// ---- ser2net ----------------------------------------------------------------------------------

std::string Ser2net::Program() {
  // The first executable path in this list wins; the result is empty if none is found.
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

std::unique_ptr<Ser2net> Ser2net::Start(const std::string& device, std::string* error) {
  return StartMany({device}, error);
}

std::unique_ptr<Ser2net> Ser2net::StartMany(const std::vector<std::string>& devices,
                                            std::string* error) {
  const std::string program = Program();
  if (program.empty()) {
    *error = "ser2net is not installed (scripts/deps.sh test installs it)";
    return nullptr;
  }
  char pattern[] = "/tmp/tavrel-ser2net-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Ser2net> server(new Ser2net);
  server->dir_ = pattern;
  const std::string config = server->dir_ + "/ser2net.yaml";
  const std::string log = server->dir_ + "/ser2net.log";

  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Ports from a failed attempt are dropped so the loop below picks new ones.
    server->ports_.clear();
    {
      std::ofstream out(config);
      out << "%YAML 1.1\n---\n";
      for (std::size_t i = 0; i < devices.size(); ++i) {
        // Ports that were free a moment ago, each told apart from those taken before it.
        std::uint16_t port = 0;
        // This repeats until the port differs from every port already chosen in this attempt.
        do {
          port = FreePort();
        } while (std::find(server->ports_.begin(), server->ports_.end(), port) !=
                 server->ports_.end());
        server->ports_.push_back(port);
        // There is one connection per device, anchored tavrel0, tavrel1, and so on. Each accepts
        // telnet with RFC 2217 on its own loopback port and starts its device at 9600n81.
        out << "connection: &tavrel" << i << "\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
            << "  connector: serialdev," << devices[i] << ",9600n81,local\n";
      }
    }
    // In the foreground (-n), without UUCP locks (-u) or a pid file, logging to its file.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {program, "-n", "-u", "-c", config};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      *error = "cannot start " + program + ": " + std::strerror(spawned);
      return nullptr;
    }
    server->pid_ = pid;

    const Clock::time_point until = Clock::now() + kStartWait;
    bool exited = false;
    while (Clock::now() < until) {
      bool listening = true;
      // Every port must be listening at once; one missing port keeps the loop waiting.
      for (std::uint16_t port : server->ports_) listening = listening && Listening(port);
      // A ser2net that could not take the port ends at once; one that still runs a moment after
      // the port is seen listening is the one listening there.
      if (listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      // This is reached only when every port listens and the process is still running after the
      // pause.
      if (listening) return server;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a timeout with the process still running ends the attempts. The running child is left
    // to the destructor.
    if (!exited) {
      *error = "ser2net did not listen within 5 s:\n" + server->Output();
      return nullptr;  // the destructor stops it
    }
    server->pid_ = -1;  // exited (the port was taken meanwhile?): once more on another port
    *error = "ser2net ended at start:\n" + server->Output();
  }
  // After three early exits, *error holds the log of the last one.
  return nullptr;
}

Ser2net::~Ser2net() {
  // Stop does nothing once Kill or an earlier Stop has cleared pid_.
  Stop(SIGTERM);
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// This goes straight to SIGKILL, with no grace period.
void Ser2net::Kill() { Stop(SIGKILL); }

void Ser2net::Stop(int signal) {
  if (pid_ <= 0) return;
  StopServerProcess(pid_, signal);
  // pid_ is cleared so that a second Stop, or the destructor after Kill, does nothing.
  pid_ = -1;
}

std::string Ser2net::Output() const { return ReadTextFile(dir_ + "/ser2net.log"); }

void StopServerProcess(pid_t pid, int signal) {
  // Waits up to three seconds for the process to end, polling every 5 ms. Then it sends SIGKILL
  // and waits without limit, so on return the child has been reaped unless waitpid fails.
  kill(pid, signal);
  const Clock::time_point until = Clock::now() + kStopWait;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadTextFile(const std::string& path) {
  // A missing file gives an empty string.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Delaying proxy ---------------------------------------------------------------------------

std::unique_ptr<DelayingProxy> DelayingProxy::Start(std::uint16_t target,
                                                    std::chrono::milliseconds delay,
                                                    std::string* error) {
  std::unique_ptr<DelayingProxy> proxy(new DelayingProxy);
  proxy->target_ = target;
  proxy->delay_ = delay;
  // The listening socket binds to any free loopback port, which getsockname then reads back; the
  // backlog is 4.
  proxy->listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (proxy->listenFd_ < 0 ||
      bind(proxy->listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(proxy->listenFd_, 4) != 0 ||
      getsockname(proxy->listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = std::string("proxy: ") + std::strerror(errno);
    // On this path no thread has started, so destroying the proxy only closes listenFd_ if it was
    // opened.
    return nullptr;
  }
  proxy->port_ = ntohs(address.sin_port);
  // The thread gets a raw pointer. The destructor joins the thread before any member goes away.
  proxy->thread_ = std::thread(&DelayingProxy::Run, proxy.get());
  return proxy;
}

DelayingProxy::~DelayingProxy() {
  // Run sees stop_ within its 10 ms poll, and Forward sees it on each pass of its loop, so the
  // join also returns mid-session.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void DelayingProxy::Run() {
  while (!stop_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    // A 10 ms poll is used rather than a blocking accept so that the loop notices stop_.
    if (poll(&p, 1, 10) <= 0) continue;
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are served one after another: a second connection waits in the backlog until this
    // session ends.
    Forward(client);
    close(client);
  }
}

void DelayingProxy::Forward(int client) {
  // Each client gets its own connection to the target. If that fails, Run closes the client at
  // once with no bytes passed.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(target_);
  if (server < 0 ||
      connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) close(server);
    return;
  }
  const int on = 1;
  // Nagle's algorithm is turned off on both sockets so each chunk leaves when it falls due, not
  // batched with later ones.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  // [0]: client to server, [1]: server to client.
  std::deque<Chunk> queues[2];
  const int from[2] = {client, server};
  const int to[2] = {server, client};
  bool open = true;
  // After a side closes, the loop keeps draining queued chunks. It ends once both queues are
  // empty, or when stop_ is set.
  while (!stop_.load() && (open || !queues[0].empty() || !queues[1].empty())) {
    const Clock::time_point now = Clock::now();
    for (int d = 0; d < 2; ++d) {
      // Every chunk whose time has come is sent oldest first, keeping the order in each direction.
      // The chunk is popped whether or not the send succeeded.
      while (!queues[d].empty() && queues[d].front().due <= now) {
        const std::vector<std::uint8_t>& bytes = queues[d].front().bytes;
        if (send(to[d], bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) open = false;
        queues[d].pop_front();
      }
    }
    // The poll waits at most 5 ms, less if a queued chunk is due sooner, and never below 0. A
    // chunk due in 2 ms gives 2, and an overdue one gives 0.
    int waitMs = 5;
    for (const auto& q : queues) {
      if (!q.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now).count();
        waitMs = std::max(0, std::min(waitMs, static_cast<int>(left)));
      }
    }
    // Once the session is closed nothing more is read; the loop only sleeps until the next chunk
    // is due.
    if (!open) {
      if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, waitMs) <= 0) continue;
    for (int d = 0; d < 2; ++d) {
      // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and closes the session.
      if ((p[d].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = recv(from[d], buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;  // one side went: pass on what is queued, then close both
        continue;
      }
      // Each read becomes one chunk, due delay_ after it arrived. With a 200 ms delay, bytes read
      // at 1.00 s go out at 1.20 s.
      queues[d].push_back({Clock::now() + delay_, {buffer, buffer + n}});
    }
  }
  // Only the server side is closed here; Run closes the client.
  close(server);
}

}  // namespace e2e

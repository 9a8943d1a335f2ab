// A real network serial server for end-to-end runs and figures: Debian's ser2net serving one
// device as RFC 2217 on a free loopback port, and a proxy on loopback that delays what passes
// through it, to stand in for a slower network. Only 127.0.0.1 is ever used.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// "rfc2217://127.0.0.1:PORT".
std::string LoopbackUrl(std::uint16_t port);

// Puts "COM n" on url: the file <configDir>/tavrel/ports/com<n> holding it (replacing a link or
// file there).
void MapComToUrl(const std::string& configDir, int number, const std::string& url);

// Stops the server process `pid` with `signal`, and with SIGKILL should it still run 3 s later;
// returns once it has been reaped.
void StopServerProcess(pid_t pid, int signal);

// The whole of a text file, or empty when it cannot be read (a server's log).
std::string ReadTextFile(const std::string& path);

class Ser2net {
 public:
  // The ser2net program, or empty when it is not installed.
  static std::string Program();

  // Serves `device` (at 9600n81 until a client sets it) on a free port of 127.0.0.1, and returns
  // once it listens. nullptr with *error set when it cannot be started.
  static std::unique_ptr<Ser2net> Start(const std::string& device, std::string* error);
  // One instance serving each of `devices` on a free port of its own (port(i), Url(i)).
  static std::unique_ptr<Ser2net> StartMany(const std::vector<std::string>& devices,
                                            std::string* error);

  ~Ser2net();  // stops it (SIGTERM, then SIGKILL) and removes its files
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  std::uint16_t port() const { return ports_.front(); }
  std::string Url() const { return LoopbackUrl(ports_.front()); }
  std::uint16_t port(std::size_t i) const { return ports_.at(i); }
  std::string Url(std::size_t i) const { return LoopbackUrl(ports_.at(i)); }
  // Kills it at once, as when a server machine goes away: its connections drop.
  void Kill();
  // What it printed (its log).
  std::string Output() const;

 private:
  Ser2net() = default;
  void Stop(int signal);

  pid_t pid_ = -1;
  std::vector<std::uint16_t> ports_;
  std::string dir_;
};

// Forwards one connection at a time from its own loopback port to target's, each chunk in
// either direction `delay` after it arrived (so a round trip takes two delays more).
class DelayingProxy {
 public:
  static std::unique_ptr<DelayingProxy> Start(std::uint16_t target, std::chrono::milliseconds delay,
                                              std::string* error);
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url() const { return LoopbackUrl(port_); }

 private:
  DelayingProxy() = default;
  void Run();
  void Forward(int client);

  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t target_ = 0;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace e2e

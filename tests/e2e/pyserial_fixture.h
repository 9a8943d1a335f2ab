// pyserial's example RFC 2217 server (Debian's python3-serial) in front of a device, on a free
// port of 127.0.0.1, through the small wrapper pyserial_rfc2217_server.py beside this file. It
// serves one client at a time and takes the next connection only once the last session has wound
// down (up to 3 s): a server that is slow to start talking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace e2e {

class PyserialServer {
 public:
  // Why the server cannot run here (no python3 with pyserial, no example server), or empty.
  static std::string Missing();

  // Serves `device` and returns once it listens. nullptr with *error set when it cannot start.
  static std::unique_ptr<PyserialServer> Start(const std::string& device, std::string* error);

  ~PyserialServer();  // stops it (SIGTERM, then SIGKILL) and removes its files
  PyserialServer(const PyserialServer&) = delete;
  PyserialServer& operator=(const PyserialServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url() const;
  // What it printed (its log).
  std::string Output() const;

 private:
  PyserialServer() = default;

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
};

}  // namespace e2e

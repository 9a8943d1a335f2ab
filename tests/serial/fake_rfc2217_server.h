// A Telnet RFC 2217 server on loopback whose behaviour a test scripts: which requests it
// answers and how, what it sends unasked, when it drops the connection. It records what the
// client sent, decoded: data bytes and COM-PORT-OPTION requests.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace serial_test {

using Bytes = std::vector<std::uint8_t>;

// One COM-PORT-OPTION request as the server received it: the command code and its value.
struct ComRequest {
  std::uint8_t code = 0;
  Bytes value;
  bool operator==(const ComRequest&) const = default;
};

class FakeRfc2217Server {
 public:
  struct Behaviour {
    // Answers WILL COM-PORT-OPTION with DO (false: with DONT).
    bool agreeComPort = true;
    // Says nothing at all, to anything.
    bool silent = false;
    // Requests (by command code) left unanswered.
    std::set<std::uint8_t> unanswered;
    // Requests answered with this value whatever was asked (a server that changes a setting).
    std::map<std::uint8_t, Bytes> answerWith;
    // Raw bytes sent just before the answer to a request of this code.
    std::map<std::uint8_t, Bytes> sendBefore;
  };

  // Listens on the loopback address of `family` (AF_INET: 127.0.0.1, AF_INET6: ::1) at a free
  // port and serves one connection at a time on its own thread.
  explicit FakeRfc2217Server(Behaviour behaviour, int family = AF_INET);
  ~FakeRfc2217Server();
  FakeRfc2217Server(const FakeRfc2217Server&) = delete;
  FakeRfc2217Server& operator=(const FakeRfc2217Server&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT" (or [::1]).
  std::string Url() const;

  // Queues raw bytes for the client (Telnet as it is: double 0xFF for data yourself).
  void Send(const Bytes& bytes);
  // Drops the connection now.
  void Drop();

  bool connected() const { return connected_.load(); }
  std::size_t BytesSent() const { return bytesSent_.load(); }  // to the client, in all
  Bytes Data() const;                        // data bytes received, 0xFF undoubled
  std::vector<ComRequest> Requests() const;  // COM-PORT-OPTION requests, in order
  std::vector<Bytes> Negotiations() const;   // IAC WILL/WONT/DO/DONT x received, in order
  // Polls every few ms until done() holds or the deadline passes.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) const;

 private:
  void Run();
  void Serve(int fd);
  void Parse(std::uint8_t byte, Bytes* reply);
  void Answer(const ComRequest& request, Bytes* reply);

  Behaviour behaviour_;
  int family_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<std::size_t> bytesSent_{0};

  mutable std::mutex mutex_;
  Bytes outgoing_;
  bool dropRequested_ = false;
  Bytes data_;
  std::vector<ComRequest> requests_;
  std::vector<Bytes> negotiations_;

  // Parser state (server thread only).
  enum class Parse { Data, Iac, Verb, Sb, SbIac } parse_ = Parse::Data;
  std::uint8_t verb_ = 0;
  Bytes sb_;
};

}  // namespace serial_test

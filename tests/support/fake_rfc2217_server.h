// A Telnet RFC 2217 server on loopback whose behaviour a test scripts: which requests it
// answers and how, what it sends unasked, when it drops the connection. It serves one connection
// at a time on a thread of its own, in the test's own process, and records what the client sent:
// option negotiations, COM-PORT-OPTION requests, the data with 0xFF undoubled, and every byte as
// it came. Built for the native and the Windows tests alike (loopback_socket.h).
//
// Unless told otherwise it agrees to every option the client offers, has BINARY, ECHO and
// SUPPRESS-GO-AHEAD itself, and answers each COM-PORT-OPTION request as ser2net 4 does: with the
// value asked for (a query with 9600 None 8 1).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// One COM-PORT-OPTION request as the server received it: the command code and its value.
struct ComRequest {
  std::uint8_t code = 0;
  Bytes value;
  bool operator==(const ComRequest&) const = default;
};

// What a FakeRfc2217Server does unasked, and how it answers.
struct FakeRfc2217Behaviour {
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

class FakeRfc2217Server {
 public:
  using Behaviour = FakeRfc2217Behaviour;
  using Family = loopback::Family;

  // Listens on the loopback address of `family` at a free port; Listening() tells whether that
  // worked.
  explicit FakeRfc2217Server(Behaviour behaviour, Family family = Family::V4);
  ~FakeRfc2217Server();
  FakeRfc2217Server(const FakeRfc2217Server&) = delete;
  FakeRfc2217Server& operator=(const FakeRfc2217Server&) = delete;

  bool Listening() const { return listener_ != loopback::kNoSocket; }
  std::uint16_t Port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT" (or [::1]).
  std::string Url() const;

  // Queues raw bytes for the client (Telnet as it is: double 0xFF for data yourself).
  void Send(const Bytes& bytes);
  // Drops the connection now.
  void Drop();

  bool Connected() const { return connected_.load(); }
  std::size_t BytesSent() const { return bytesSent_.load(); }  // to the client, in all
  Bytes Data() const;                        // data bytes received, 0xFF undoubled
  Bytes Raw() const;                         // every byte received, as it came
  std::vector<ComRequest> Requests() const;  // COM-PORT-OPTION requests, in order
  std::vector<Bytes> Negotiations() const;   // IAC WILL/WONT/DO/DONT x received, in order
  // Polls every few ms until done() holds or the deadline passes.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) const;

 private:
  void Run();
  void Serve(loopback::Socket client);
  void Parse(std::uint8_t byte, Bytes* reply);  // with mutex_ held
  void Answer(const ComRequest& request, Bytes* reply);

  Behaviour behaviour_;
  Family family_;
  bool started_ = false;  // sockets started by this object
  loopback::Socket listener_ = loopback::kNoSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<std::size_t> bytesSent_{0};

  mutable std::mutex mutex_;
  Bytes outgoing_;
  bool dropRequested_ = false;
  Bytes data_;
  Bytes raw_;
  std::vector<ComRequest> requests_;
  std::vector<Bytes> negotiations_;

  // Parser state (server thread only).
  enum class State { Data, Iac, Verb, Sb, SbIac } state_ = State::Data;
  std::uint8_t verb_ = 0;
  Bytes sb_;
};

}  // namespace test_support

// A Telnet RFC 2217 server on loopback whose behaviour a test scripts: which requests it
// answers and how, what it sends unasked, when it drops the connection. It serves one connection
// at a time on a thread of its own, in the test's own process, and records what the client sent:
// option negotiations, COM-PORT-OPTION requests, the data with 0xFF undoubled, and every byte as
// it came. Built for the native and the Windows tests alike (loopback_socket.h).
//
// Unless told otherwise it agrees to every option the client offers, has BINARY, ECHO and
// SUPPRESS-GO-AHEAD itself, and answers each COM-PORT-OPTION request as ser2net 4 does: with the
// value asked for (a query with 9600 None 8 1). It may stand at the far end of a slow link (every
// byte takes a set time each way), and may serve a serial line of the test's (ServedLine).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

// The serial line a server serves, when a test gives it one: the settings the client asks for are
// put on it, a receive purge empties it, and data passes between it and the client, a byte that
// arrived with a line error announced by a NOTIFY-LINESTATE before it. Called on the server's
// thread only.
class ServedLine {
 public:
  virtual ~ServedLine() = default;
  // Puts a setting in force: a COM-PORT-OPTION code (1 baud rate, 2 data size, 3 parity, 4 stop
  // size) with its value as the client sent it (all zeros: a query). Returns the value in force
  // afterwards, which the server answers with.
  virtual Bytes Apply(std::uint8_t code, const Bytes& value) = 0;
  virtual void PurgeReceived() = 0;
  // Data for the line, to be sent in order.
  virtual void Write(const Bytes& data) = 0;
  // Takes what the line received: the bytes, and per byte 1 when it came with a line error.
  virtual void Read(Bytes* data, Bytes* errors) = 0;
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
  // Each byte takes this much longer to reach the server, and this much longer to reach the
  // client, as over a slow link (a round trip takes twice it more).
  std::chrono::milliseconds delay{0};
  // The serial line served, if any (the test keeps it alive while the server runs).
  ServedLine* line = nullptr;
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
  // From now on each byte takes `delay` each way (those already on their way keep theirs).
  void SetDelay(std::chrono::milliseconds delay);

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
  using Clock = std::chrono::steady_clock;
  // Bytes on their way, each chunk with the time it arrives.
  using InFlight = std::deque<std::pair<Clock::time_point, Bytes>>;

  void Run();
  void Serve(loopback::Socket client);
  // With mutex_ held: what arrived by now from the client, then what the line received.
  void TakeArrived(Clock::time_point now);
  void TakeFromLine();
  void Parse(std::uint8_t byte, Bytes* reply);
  void Answer(const ComRequest& request, Bytes* reply);
  void Post(Bytes bytes);  // to the client, over the link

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
  InFlight outgoing_;  // to the client
  InFlight incoming_;  // from the client, not yet arrived
  std::chrono::milliseconds delay_{0};
  std::uint8_t lineStateMask_ = 0;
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

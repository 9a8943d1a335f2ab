// A scripted RFC 2217 server for the Windows test programs: Winsock on 127.0.0.1 in the test's
// own process, one connection at a time on a thread of its own. It agrees to every option the
// client offers, answers each COM-PORT-OPTION request with the value asked for (a query with
// 9600 None 8 1), and records what the client sent: option negotiations, COM-PORT-OPTION
// requests, the data with 0xFF undoubled, and every byte as it came.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wine_test {

using Bytes = std::vector<std::uint8_t>;

// One COM-PORT-OPTION request as the server received it: the command code and its value.
struct ComRequest {
  std::uint8_t code = 0;
  Bytes value;
  bool operator==(const ComRequest&) const = default;
};

class Rfc2217Server {
 public:
  // Listens at a free port of 127.0.0.1; Listening() tells whether that worked.
  Rfc2217Server();
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  bool Listening() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // Queues bytes for the client as they are (a data 0xFF must be doubled by the caller).
  void Send(const Bytes& raw);
  // Closes the connection now.
  void Drop();

  bool Connected() const { return connected_.load(); }
  Bytes Data() const;                        // data bytes received, 0xFF undoubled
  Bytes Raw() const;                         // every byte received, as it came
  std::vector<ComRequest> Requests() const;  // COM-PORT-OPTION requests, in order
  std::vector<Bytes> Negotiations() const;   // IAC WILL/WONT/DO/DONT x received, in order
  // Polls every few ms until done() holds or ms have passed.
  bool WaitFor(const std::function<bool()>& done, int ms = 5000) const;

 private:
  void Run();
  void Serve(std::uintptr_t client);
  void Parse(std::uint8_t byte, Bytes* reply);  // with mutex_ held
  void Answer(const ComRequest& request, Bytes* reply);

  std::uintptr_t listener_;
  std::uint16_t port_ = 0;
  bool started_ = false;  // Winsock started by this object
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};

  mutable std::mutex mutex_;
  Bytes outgoing_;
  bool dropRequested_ = false;
  Bytes data_;
  Bytes raw_;
  std::vector<ComRequest> requests_;
  std::vector<Bytes> negotiations_;

  enum class State { Data, Iac, Verb, Sb, SbIac } state_ = State::Data;
  std::uint8_t verb_ = 0;
  Bytes sb_;
};

}  // namespace wine_test

// A serial device on a network serial server: the device operations of the serial platform layer
// (serial_platform.h) carried out over an RFC 2217 client session. Portable: the network open
// (network_port.h) hands it a Transport over the OS's socket (serial/platform/socket.h), and
// each call on a network device comes here.
//
// Every wait for the server is bounded. A server may leave any request unanswered (some never
// confirm a purge, a modem line or a setting they cannot carry out, some never answer a query of
// the value in force): what stays unconfirmed is said in LastFailure's text (kind None) and never
// stalls a call for longer than its bound. Settings the server answers with other values than
// those asked fail the call, as a local device's would.
//
// Answers carry no request number, so they are paired with requests by order and by value. A
// server answers in the order it was asked, but may skip a request for good, or answer one after
// its wait has ended. A request whose wait has ended is withdrawn: no later answer is ever taken
// as its confirmation, and its late answer (recognised by order, and by the value it asked for)
// is never taken as the answer to a newer request either. An answer with the very value a newer
// request asked shows that the server skipped the withdrawn requests before it.
//
// A server that withdraws the COM-PORT-OPTION after agreeing to it takes no more settings: the
// device then fails for good (kind Gone), with that reason.
//
// The round trip to the server is measured by the answers waited for, without a cap, and every
// wait follows it: the answers of a settings change and of a receive purge mark the point in the
// data stream where they took effect, and the data before that point (received at the settings
// before, or before the purge) is discarded, which works only while the waits outlast the round
// trip. A round trip beyond kLongestRoundTripMs, or a server that always answered and now leaves
// a whole change unanswered for longer than that, fails the device for good (kind TimedOut),
// saying so: the scan cannot wait that long, and at a guessed round trip it would misread replies.
//
// The waits of the calling thread (the opening negotiation, a settings change) end early, the
// call failing or going on unconfirmed, when the caller gives up (WaitAborted in
// serial/platform/wait_abort.h).
//
// Thread safety: the caller's thread (GetLine, SetLine, Purge, SetBreak) and the port's I/O
// thread (Status, Read, Write) use a session at once. One mutex guards the client, the send
// buffer and the socket's reads and writes; it is never held while waiting for the server.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/net/rfc2217.h"
#include "serial/platform/serial_platform.h"
#include "serial/platform/socket.h"

namespace tavrel::serial::net::rfc2217 {

// The connected byte stream to the server (an OS socket, or a test's own).
using Transport = tavrel::serial::platform::os_socket::Transport;

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest network round trip a port works over. Satellite hops and cellular links to
  // remote sites take 0.6 to 2 s at their worst and must work; twice that leaves them room for
  // their spikes. Beyond it a full scan, which waits at least two round trips at each of its 54
  // combinations (the settings' answers, then the reply), would take over seven minutes, and a
  // wait that long could no longer be told from a server that has stopped answering.
  static constexpr int kLongestRoundTripMs = 4000;
  // How much longer than that the answer of a server that always answers is waited for.
  static constexpr int kAnswerMarginMs = 500;
  // The shortest wait for an answer: what a server on a fast link is given before an
  // unanswered request counts as skipped.
  static constexpr int kAnswerWaitMs = 1000;
  // A server that serves one client at a time takes a new connection only once it has wound
  // down the last (pyserial's example server takes up to 3 s; pyserial's own client waits 3 s);
  // until then the connection is made but nothing is said.
  static constexpr int kBusyServerMs = 3000;
  // How long the opening negotiation waits for the server to agree to the COM-PORT-OPTION: a busy
  // server's time, then the longest round trip.
  static constexpr int kAgreeWaitMs = kBusyServerMs + kLongestRoundTripMs + kAnswerMarginMs;
  // The answers to one batch of requests leave the server together: one still missing this long
  // after another of the batch came in was skipped.
  static constexpr int kBatchGraceMs = 200;
  // The round trip assumed until one has been measured, unless the agreement took longer.
  static constexpr int kUnknownRoundTripMs = 100;
  // The server's own serial device holds received bytes up to its latency timer, as a local
  // adapter does: a USB adapter's timer is 16 ms by default on the common ones, and a local
  // device counts 20 ms for it (InputLatencyMs in serial_platform.h).
  static constexpr int kServerDeviceLatencyMs = 20;
  // Data received and not yet read beyond this is dropped, oldest first, as a UART overruns:
  // a flooding server costs bounded memory.
  static constexpr std::size_t kMaxPendingData = 64 * 1024;
  // Data taken by Write and not yet handed to the socket (Telnet-escaped bytes).
  static constexpr std::size_t kMaxUnsentData = 16 * 1024;
  // Telnet replies not yet handed to the socket; beyond it, replies are dropped (a server that
  // floods negotiations and reads nothing gets no more answers).
  static constexpr std::size_t kMaxUnsentControl = 64 * 1024;
  // A server's FLOWCONTROL-SUSPEND holds our data back at most this long.
  static constexpr int kMaxSuspendMs = 2000;

  // url names the server in failures ("rfc2217://host:port").
  Session(std::unique_ptr<Transport> transport, std::string url,
          tavrel::serial::platform::DeviceKind kind);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The opening negotiation: offers COM-PORT-OPTION and BINARY, waits (bounded) for the server
  // to agree to the option, asks for line-state notifications of parity, framing and break
  // errors and reads the settings in force. False, with *failure set, when the server refuses
  // the option, does not agree in time, or drops the connection.
  bool Open(tavrel::serial::platform::Failure* failure);

  bool GetLine(tavrel::serial::platform::DeviceLine* line);
  bool SetLine(const tavrel::serial::platform::DeviceLine& line);
  bool Purge(bool rx, bool tx);
  bool SetBreak(bool on);
  bool Status(tavrel::serial::platform::DeviceStatus* status);
  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors);
  int Write(const std::uint8_t* data, int count);
  bool WaitInput(int timeoutMs);
  // The round trip (the longest of the recent ones measured, else the time the server took to
  // agree, and never less than kUnknownRoundTripMs before a measure) plus the server device's own.
  int InputLatencyMs() const;
  tavrel::serial::platform::Failure LastFailure();

 private:
  // The requests whose answers are paired with them, in the order the server answers them.
  enum Kind : std::uint8_t { kBaud, kDataSize, kParity, kStopSize, kControl, kPurge, kKinds };
  // One request per kind (0: none of that kind), as sent together.
  using Tickets = std::array<std::uint64_t, kKinds>;
  enum class Waited : std::uint8_t { Done, TimedOut, Aborted };

  struct Request {
    std::uint64_t ticket = 0;
    std::uint32_t asked = 0;  // 0: a query of the value in force
    Clock::time_point sentAt;
    bool timed = false;  // someone waits for it: its answer's delay is a round-trip sample
    // Its wait has ended (or nobody will wait for it any more): it is kept only so that its
    // late answer is recognised as such, and confirms nothing.
    bool withdrawn = false;
  };

  struct KindState {
    std::deque<Request> waiting;       // sent, not yet answered, oldest first
    std::uint64_t lastTicket = 0;      // the last request sent
    std::uint64_t answeredTicket = 0;  // the last request answered (late answers included)
    std::uint32_t answeredValue = 0;   // what the server said to that one
    Clock::time_point answeredAt;      // when a request awaited last had its answer
    bool known = false;                // `value` holds what the server last said is in force
    std::uint32_t value = 0;
    bool expected = true;  // the server answers this kind (false once it let a wait run out)
  };

  struct Segment {
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    bool data = false;
  };

  // All below: call with mutex_ held.
  void Pump();
  void FeedBytes(const std::uint8_t* bytes, std::size_t n);
  void TakeAnswer(Kind kind, std::uint32_t value);
  // The answer to a request still awaited.
  void Confirm(Kind kind, const Request& request, std::uint32_t value);
  // Withdraws the requests of these tickets that have no answer yet.
  void Withdraw(const Tickets& tickets);
  // Withdraws every request of this kind that has no answer yet.
  void WithdrawAll(Kind kind);
  void Flush();
  void Queue(const std::vector<std::uint8_t>& bytes, bool data);
  std::uint64_t Ask(Kind kind, const std::vector<std::uint8_t>& request, std::uint32_t asked,
                    bool timed);
  // The four settings requests of a line (baud rate, data size, parity, stop size, in RFC 2217's
  // codes), in that order.
  Tickets AskLine(const std::array<std::uint32_t, 4>& codes, bool timed);
  void DropUnsentData();
  void CheckHold(Clock::time_point now);
  bool Holding() const { return holdTicket_ != 0; }
  void Drop(int error);
  // The device fails for good for a reason of the protocol or of the link, not of the
  // connection.
  void Lose(tavrel::serial::platform::FailureKind kind, const std::string& text);
  // A round trip beyond the longest is measured, or the server, which answers such requests,
  // has left these unanswered for waitedMs: the device fails for good.
  void TooSlow(int roundTripMs);
  void Unanswered(const std::string& what, int waitedMs);
  void Note(const std::string& text);
  void Fail(tavrel::serial::platform::FailureKind kind, const std::string& text);
  // Whether the requests of these tickets have their answers: all of them, or those of the kinds
  // the server is expected to answer.
  bool AnswersIn(const Tickets& tickets, bool all) const;
  // Whether a request of these tickets is of a kind the server has always answered so far.
  bool AlwaysAnswered(const Tickets& tickets) const;
  bool NoneAnswered(const Tickets& tickets) const;
  // The round trip as best known: measured, else the agreement's (an upper bound), else assumed.
  int RoundTripEstimateMs() const;
  // How long to wait for answers to these tickets: past the longest round trip for kinds the
  // server always answers, else in proportion to the round trip known.
  int AnswerWaitMs(const Tickets& tickets) const;
  tavrel::serial::platform::DeviceLine LineInForce() const;

  // Waits, without the mutex, until done() (called with it held), until ms have passed, or until
  // the caller gives up (WaitAborted).
  template <typename Done>
  Waited WaitFor(int ms, Done done);
  // Waits (bounded) for the answers to the requests of these tickets. Without the mutex. Done or
  // Aborted.
  Waited WaitForAnswers(const Tickets& tickets);

  std::unique_ptr<Transport> transport_;
  const std::string url_;
  const tavrel::serial::platform::DeviceKind deviceKind_;

  std::mutex mutex_;
  Rfc2217Client client_;
  std::array<KindState, kKinds> kinds_{};
  std::uint64_t nextTicket_ = 1;
  tavrel::serial::platform::DeviceLine asked_;
  bool askedAny_ = false;

  std::deque<Segment> out_;
  std::size_t unsentData_ = 0;
  std::size_t unsentControl_ = 0;

  // A receive purge waits for the server's answer: data that arrives before it left the server
  // before the purge took effect there, so it is held back and then discarded.
  std::uint64_t holdTicket_ = 0;
  Clock::time_point holdUntil_;
  int holdMs_ = 0;

  Clock::time_point suspendedSince_{};
  bool suspended_ = false;

  bool dropped_ = false;
  bool heardFromServer_ = false;  // any byte at all has come since the connection was made
  tavrel::serial::platform::Failure failure_;
  std::vector<std::string> notes_;

  // The round trips of the last requests that someone waited for; the longest of them counts.
  std::array<int, 8> samples_{};
  std::size_t sampleCount_ = 0;
  std::atomic<int> roundTripMs_{-1};  // -1 before the first
  std::atomic<int> agreementMs_{-1};  // how long the server took to agree; -1 before it did
};

}  // namespace tavrel::serial::net::rfc2217

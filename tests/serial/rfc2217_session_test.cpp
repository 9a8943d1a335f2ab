// The network device's session over an in-memory transport, where the test decides how much the
// socket takes and when the server answers: what a transmit purge leaves of a doubled 0xFF, how
// a late answer is paired with the request it belongs to, and how long a server may hold our
// data back.
#include "serial/platform/rfc2217_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace sp = serial_platform;
namespace rfc = serial_platform::rfc2217;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, DO = 253, WILL = 251, COM = 44;

Bytes ComPort(std::uint8_t code, const Bytes& value) {
  Bytes out = {IAC, SB, COM, code};
  for (std::uint8_t b : value) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

// The server's side, shared with the test: answers each COM-PORT-OPTION request as ser2net does
// (the value asked, or for a query 9600 None 8 1), unless told to hold the answers back.
struct Wire {
  std::mutex mutex;
  Bytes toClient;
  Bytes fromClient;
  std::size_t budget = SIZE_MAX;  // bytes the socket still takes
  bool holdAnswers = false;
  std::deque<Bytes> held;
  bool releaseHeldOnNextRequest = false;  // held answers go out just before the next one
  std::size_t parsed = 0;                 // of fromClient

  void Answer() {
    // Requests are whole IAC SB ... IAC SE runs; values here never hold 0xFF.
    const Bytes begin = {IAC, SB};
    const Bytes end = {IAC, SE};
    while (true) {
      const auto start = std::search(fromClient.begin() + static_cast<long>(parsed),
                                     fromClient.end(), begin.begin(), begin.end());
      if (start == fromClient.end()) return;
      const auto stop = std::search(start, fromClient.end(), end.begin(), end.end());
      if (stop == fromClient.end()) return;
      parsed = static_cast<std::size_t>(stop - fromClient.begin()) + 2;
      if (stop - start < 4 || start[2] != COM) continue;
      const std::uint8_t code = start[3];
      Bytes value(start + 4, stop);
      if (std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; })) {
        if (code == 1) value = {0, 0, 0x25, 0x80};
        if (code == 2) value = {8};
        if (code == 3 || code == 4) value = {1};
      }
      const Bytes answer = ComPort(static_cast<std::uint8_t>(code + 100), value);
      if (releaseHeldOnNextRequest) {
        releaseHeldOnNextRequest = false;
        for (const Bytes& late : held) toClient.insert(toClient.end(), late.begin(), late.end());
        held.clear();
      }
      if (holdAnswers) {
        held.push_back(answer);
      } else {
        toClient.insert(toClient.end(), answer.begin(), answer.end());
      }
    }
  }
};

class MemoryTransport final : public rfc::Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  long Receive(std::uint8_t* data, std::size_t n, int*) override {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    const std::size_t count = std::min(n, wire_->toClient.size());
    std::copy_n(wire_->toClient.begin(), count, data);
    wire_->toClient.erase(wire_->toClient.begin(),
                          wire_->toClient.begin() + static_cast<long>(count));
    return static_cast<long>(count);
  }
  long Send(const std::uint8_t* data, std::size_t n, int*) override {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    const std::size_t count = std::min(n, wire_->budget);
    if (wire_->budget != SIZE_MAX) wire_->budget -= count;
    wire_->fromClient.insert(wire_->fromClient.end(), data, data + count);
    wire_->Answer();
    return static_cast<long>(count);
  }
  void Wait(int ms, bool) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::string ErrorText(int) const override { return "error"; }

 private:
  std::shared_ptr<Wire> wire_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server agrees to everything before the client says a word, as ser2net nearly does.
    wire_->toClient = {IAC, DO, COM, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3};
    session_ = std::make_unique<rfc::Session>(std::make_unique<MemoryTransport>(wire_),
                                              "rfc2217://test:1", sp::DeviceKind::Buffered);
    sp::Failure failure;
    ASSERT_TRUE(session_->Open(&failure)) << failure.text;
  }

  // What the client sent from here on.
  Bytes SentSinceMark() {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    return Bytes(wire_->fromClient.begin() + static_cast<long>(mark_), wire_->fromClient.end());
  }
  void Mark() {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    mark_ = wire_->fromClient.size();
  }
  void Deliver(const Bytes& bytes) {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->toClient.insert(wire_->toClient.end(), bytes.begin(), bytes.end());
  }

  std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
  std::unique_ptr<rfc::Session> session_;
  std::size_t mark_ = 0;
};

// A socket that took half of a doubled 0xFF: the purge keeps the other half, so the server
// does not read the next request's IAC as data; everything else not yet sent goes.
TEST_F(SessionTest, TransmitPurgeNeverSplitsADoubled0xFF) {
  Mark();
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->budget = 3;
  }
  const Bytes ffs = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(session_->Write(ffs.data(), 4), 4);
  const Bytes more = {'A', 'B'};
  ASSERT_EQ(session_->Write(more.data(), 2), 2);
  sp::DeviceStatus status;
  ASSERT_TRUE(session_->Status(&status));
  EXPECT_EQ(status.outQueue, 5u + 2u) << "escaped bytes not yet in the socket";

  ASSERT_TRUE(session_->Purge(false, true));
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->budget = SIZE_MAX;
  }
  ASSERT_TRUE(session_->SetBreak(true));

  Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes purge = ComPort(12, {2});
  const Bytes brk = ComPort(5, {5});
  expected.insert(expected.end(), purge.begin(), purge.end());
  expected.insert(expected.end(), brk.begin(), brk.end());
  EXPECT_EQ(SentSinceMark(), expected);
  ASSERT_TRUE(session_->Status(&status));
  EXPECT_EQ(status.outQueue, 0u);
}

// An answer that comes after its SetLine gave up belongs to that request: the next SetLine is
// judged by its own answer, not by the late one.
TEST_F(SessionTest, LateAnswerIsPairedWithItsOwnRequest) {
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdAnswers = true;
  }
  EXPECT_TRUE(session_->SetLine({19200, 0, 8, sp::kOneStopBit})) << "unconfirmed, not refused";
  EXPECT_NE(session_->LastFailure().text.find("not confirmed the baud rate (19200)"),
            std::string::npos)
      << session_->LastFailure().text;

  // The held answers arrive late, once the next requests have gone, the baud rate's with
  // another value than was asked.
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdAnswers = false;
    ASSERT_EQ(wire_->held.size(), 4u) << "the four settings' answers were held";
    for (Bytes& answer : wire_->held) {
      if (answer[3] == 101) answer = ComPort(101, {0, 0, 0x25, 0x80});
    }
    wire_->releaseHeldOnNextRequest = true;
  }
  EXPECT_TRUE(session_->SetLine({4800, 0, 8, sp::kOneStopBit})) << session_->LastFailure().text;
  sp::DeviceLine line;
  ASSERT_TRUE(session_->GetLine(&line));
  EXPECT_EQ(line.baudRate, 4800);
}

// FLOWCONTROL-SUSPEND holds our data back, FLOWCONTROL-RESUME lets it go; a server that never
// resumes holds it no longer than kMaxSuspendMs.
TEST_F(SessionTest, SuspendedOutputIsHeldOnlyForABoundedTime) {
  const Bytes data = {'x'};
  Deliver(ComPort(108, {}));
  EXPECT_EQ(session_->Write(data.data(), 1), 0);
  Deliver(ComPort(109, {}));
  EXPECT_EQ(session_->Write(data.data(), 1), 1);

  Deliver(ComPort(108, {}));
  const auto start = Clock::now();
  EXPECT_EQ(session_->Write(data.data(), 1), 0);
  while (session_->Write(data.data(), 1) == 0) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(10)) << "held for good";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(rfc::Session::kMaxSuspendMs / 2));
}

}  // namespace

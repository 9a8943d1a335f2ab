// The network device's session over an in-memory transport, where the test decides how much the
// socket takes, when the server answers and how long the link takes: what a transmit purge leaves
// of a doubled 0xFF, how a late answer is paired with the request it belongs to, how long a
// server may hold our data back, how the round trip is measured and what is done beyond the
// longest one, what the answers to a change mark in the data, and a caller that gives up.
#include "serial/net/rfc2217_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/platform/wait_abort.h"

namespace {

namespace sp = tavrel::serial::platform;
namespace rfc = tavrel::serial::net::rfc2217;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, DONT = 254, DO = 253, WONT = 252, WILL = 251,
                       COM = 44;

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

const std::set<std::uint8_t> kSettingsCodes = {1, 2, 3, 4};

// The server's side, shared with the test: answers each COM-PORT-OPTION request as ser2net does
// (the value asked, or for a query 9600 None 8 1), unless told to hold the answers back. What it
// sends reaches the client `delay` later, as over a slow link.
struct Wire {
  std::mutex mutex;
  Bytes toClient;  // what the client can read now
  Bytes fromClient;
  std::size_t budget = SIZE_MAX;  // bytes the socket still takes
  std::chrono::milliseconds delay{0};
  std::deque<std::pair<Clock::time_point, Bytes>> onTheWay;  // sent, not yet arrived
  std::set<std::uint8_t> holdCodes;          // answers to requests of these codes are held back
  bool skipQueries = false;                  // value-0 requests go unanswered, as some servers do
  std::map<std::uint8_t, Bytes> answerWith;  // codes answered with this value whatever was asked
  std::map<std::uint8_t, Bytes> sendBefore;  // raw bytes sent just before an answer of the code
  std::deque<Bytes> held;
  bool releaseHeldOnNextRequest = false;  // held answers go out just before the next one
  std::size_t parsed = 0;                 // of fromClient

  // Sends bytes to the client over the link.
  void Push(const Bytes& bytes) {
    if (delay.count() == 0 && onTheWay.empty()) {
      toClient.insert(toClient.end(), bytes.begin(), bytes.end());
    } else {
      onTheWay.emplace_back(Clock::now() + delay, bytes);
    }
  }
  // Moves what has arrived by now to where the client reads it.
  void Arrive() {
    while (!onTheWay.empty() && onTheWay.front().first <= Clock::now()) {
      toClient.insert(toClient.end(), onTheWay.front().second.begin(),
                      onTheWay.front().second.end());
      onTheWay.pop_front();
    }
  }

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
      const bool query =
          std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
      if (query && skipQueries) continue;
      if (answerWith.count(code) != 0) value = answerWith[code];
      if (query) {
        if (code == 1) value = {0, 0, 0x25, 0x80};
        if (code == 2) value = {8};
        if (code == 3 || code == 4) value = {1};
      }
      const Bytes answer = ComPort(static_cast<std::uint8_t>(code + 100), value);
      if (releaseHeldOnNextRequest) {
        releaseHeldOnNextRequest = false;
        for (const Bytes& late : held) Push(late);
        held.clear();
      }
      if (sendBefore.count(code) != 0) Push(sendBefore[code]);
      if (holdCodes.count(code) != 0) {
        held.push_back(answer);
      } else {
        Push(answer);
      }
    }
  }
};

class MemoryTransport final : public rfc::Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  long Receive(std::uint8_t* data, std::size_t n, int*) override {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->Arrive();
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

// The server agrees to everything before the client says a word, as ser2net nearly does.
const Bytes kAgreement = {IAC, DO, COM, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Configure(*wire_);
    wire_->Push(kAgreement);
    session_ = std::make_unique<rfc::Session>(std::make_unique<MemoryTransport>(wire_),
                                              "rfc2217://test:1", sp::DeviceKind::Buffered);
    sp::Failure failure;
    ASSERT_TRUE(session_->Open(&failure)) << failure.text;
  }
  // How the server behaves from the start.
  virtual void Configure(Wire&) {}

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
    wire_->Push(bytes);
  }
  void HoldAnswersTo(std::set<std::uint8_t> codes) {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdCodes = std::move(codes);
  }
  // What the session hands out within `within`.
  Bytes ReadFor(std::chrono::milliseconds within, std::size_t enough = SIZE_MAX) {
    Bytes got;
    const auto until = Clock::now() + within;
    while (got.size() < enough && Clock::now() < until) {
      sp::DeviceStatus status;
      if (!session_->Status(&status)) break;
      std::uint8_t buffer[64];
      const int n = session_->Read(buffer, sizeof buffer, nullptr);
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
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
  HoldAnswersTo({1});
  EXPECT_TRUE(session_->SetLine({19200, 0, 8, sp::kOneStopBit})) << "unconfirmed, not refused";
  EXPECT_NE(session_->LastFailure().text.find("not confirmed the baud rate (19200)"),
            std::string::npos)
      << session_->LastFailure().text;

  // The held answer arrives late, once the next requests have gone, with another value than was
  // asked.
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdCodes.clear();
    ASSERT_EQ(wire_->held.size(), 1u) << "the baud rate's answer was held";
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

// Answers that come after their wait ended confirm nothing and measure nothing: the round trip
// stays what the prompt answers show, and the next settings are judged by their own answers.
TEST_F(SessionTest, LateAnswersNeitherConfirmNorCountAsTheRoundTrip) {
  HoldAnswersTo({1, 3});
  EXPECT_TRUE(session_->SetLine({19200, 0, 8, sp::kOneStopBit}));
  EXPECT_NE(session_->LastFailure().text.find("not confirmed"), std::string::npos);
  // The held answers come a second after they were asked for, and then the next requests are
  // answered at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdCodes.clear();
    for (const Bytes& late : wire_->held) wire_->Push(late);
    wire_->held.clear();
  }
  sp::DeviceLine line;
  ASSERT_TRUE(session_->GetLine(&line));
  EXPECT_EQ(line.baudRate, 19200) << "the server's late word on the last request counts";
  EXPECT_LT(session_->InputLatencyMs(), 200)
      << "a late answer's delay is no round trip of this link";
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(session_->SetLine({4800, 2, 8, sp::kTwoStopBits}));
    EXPECT_EQ(session_->LastFailure().text.find("not confirmed the baud rate (4800)"),
              std::string::npos)
        << session_->LastFailure().text;
  }
}

// A receive purge whose answer comes after the hold has given up on it: the data that arrives
// before that late answer is new data (a reply to a later probe), not what the purge discarded.
TEST_F(SessionTest, LatePurgeAnswerDiscardsNothing) {
  HoldAnswersTo({12});
  ASSERT_TRUE(session_->Purge(true, false));
  sp::DeviceStatus status;
  const auto start = Clock::now();
  // Status gives up the hold once its time is over: for a server not known to answer purges,
  // the shortest answer wait and two round trips (a few milliseconds here).
  do {
    ASSERT_TRUE(session_->Status(&status));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() - start < std::chrono::milliseconds(rfc::Session::kAnswerWaitMs + 500));
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->holdCodes.clear();
    ASSERT_EQ(wire_->held.size(), 1u);
    const Bytes reply = {'R', 'E', 'P'};
    wire_->toClient.insert(wire_->toClient.end(), reply.begin(), reply.end());
    wire_->toClient.insert(wire_->toClient.end(), wire_->held[0].begin(), wire_->held[0].end());
    wire_->held.clear();
  }
  std::uint8_t got[8] = {};
  int n = 0;
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (n < 3 && Clock::now() < until) {
    const int k = session_->Read(got + n, 8 - n, nullptr);
    ASSERT_GE(k, 0);
    n += k;
  }
  EXPECT_EQ(Bytes(got, got + n), (Bytes{'R', 'E', 'P'}));
}

// ---- What the answers mark, how long the link takes, and a caller that gives up ---------------

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Data the server sent before it answered a change of settings left it at the settings before
// (here some before the first answer, some between the answers): it is discarded, as the purge of
// a local port's switch would discard it, and what comes after the answers is kept.
TEST_F(SessionTest, DataBeforeTheSettingsAnswersIsDiscarded) {
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->sendBefore[1] = Text("old");
    wire_->sendBefore[4] = Text("stale");
  }
  ASSERT_TRUE(session_->SetLine({4800, 1, 8, sp::kOneStopBit})) << session_->LastFailure().text;
  Deliver(Text("fresh"));
  EXPECT_EQ(ReadFor(std::chrono::milliseconds(500), 5), Text("fresh"));
}

// A link whose round trip is longer than a second, as over a satellite hop: the opening and each
// change of settings wait for their answers, the round trip is measured whole and counted in the
// port's latency, and a receive purge holds the data back until its own answer.
class SlowLink : public SessionTest {
 protected:
  static constexpr std::chrono::milliseconds kDelay{1500};
  void Configure(Wire& wire) override { wire.delay = kDelay; }
};

TEST_F(SlowLink, TheRoundTripIsMeasuredWholeAndEachChangeIsConfirmed) {
  EXPECT_TRUE(session_->LastFailure().text.empty())
      << "the settings in force were told: " << session_->LastFailure().text;
  EXPECT_GE(session_->InputLatencyMs(), kDelay.count() + rfc::Session::kServerDeviceLatencyMs);
  for (int baud : {4800, 19200}) {
    SCOPED_TRACE(baud);
    const auto start = Clock::now();
    ASSERT_TRUE(session_->SetLine({baud, 2, 8, sp::kOneStopBit})) << session_->LastFailure().text;
    EXPECT_GE(Clock::now() - start, kDelay) << "waited for the answers";
    EXPECT_TRUE(session_->LastFailure().text.empty()) << session_->LastFailure().text;
    sp::DeviceLine line;
    ASSERT_TRUE(session_->GetLine(&line));
    EXPECT_EQ(line.baudRate, baud);
  }
  EXPECT_GE(session_->InputLatencyMs(), kDelay.count() + rfc::Session::kServerDeviceLatencyMs);
  EXPECT_LT(session_->InputLatencyMs(), kDelay.count() + 1000);
}

TEST_F(SlowLink, AReceivePurgeHoldsTheDataUntilItsAnswer) {
  Deliver(Text("stale"));
  ASSERT_TRUE(session_->Purge(true, false));
  Deliver(Text("fresh"));
  EXPECT_EQ(ReadFor(kDelay * 3, 5), Text("fresh"));
  EXPECT_TRUE(session_->LastFailure().text.empty()) << session_->LastFailure().text;
}

// A link that becomes slower than the longest round trip a scan can wait for, or a server that
// always answered and now leaves a whole change unanswered that long: the device fails for good
// (kind TimedOut), saying which.
TEST_F(SessionTest, ARoundTripBeyondTheLongestFailsTheDeviceSayingSo) {
  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->delay = std::chrono::milliseconds(rfc::Session::kLongestRoundTripMs + 100);
  }
  EXPECT_FALSE(session_->SetLine({4800, 0, 8, sp::kOneStopBit}));
  const sp::Failure failure = session_->LastFailure();
  EXPECT_EQ(failure.kind, sp::FailureKind::TimedOut);
  EXPECT_NE(failure.text.find("The network round trip of 4."), std::string::npos) << failure.text;
  EXPECT_NE(failure.text.find(" s is longer than 4 s, the most the scan can wait"),
            std::string::npos)
      << failure.text;
  EXPECT_EQ(failure.device, "rfc2217://test:1");
  sp::DeviceStatus status;
  EXPECT_FALSE(session_->Status(&status)) << "failed for good";
}

TEST_F(SessionTest, AServerThatStopsAnsweringFailsTheDeviceAfterTheLongestWait) {
  HoldAnswersTo(kSettingsCodes);
  const auto start = Clock::now();
  EXPECT_FALSE(session_->SetLine({4800, 0, 8, sp::kOneStopBit}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(rfc::Session::kLongestRoundTripMs));
  const sp::Failure failure = session_->LastFailure();
  EXPECT_EQ(failure.kind, sp::FailureKind::TimedOut);
  EXPECT_NE(failure.text.find("left the line settings unanswered for 4.5 s: the network round "
                              "trip is longer than 4 s, the most the scan can wait"),
            std::string::npos)
      << failure.text;
  sp::DeviceStatus status;
  EXPECT_FALSE(session_->Status(&status));
}

// A caller that gives up (Ctrl+C) ends a settings change's wait at once: the settings went out,
// unconfirmed, and the session goes on.
TEST_F(SessionTest, ASettingsWaitEndsWhenTheCallerGivesUp) {
  HoldAnswersTo(kSettingsCodes);
  std::atomic<bool> givenUp{false};
  std::thread caller([&givenUp] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    givenUp.store(true);
  });
  const auto start = Clock::now();
  {
    const sp::AbortScope scope([&givenUp] { return givenUp.load(); });
    EXPECT_TRUE(session_->SetLine({4800, 0, 8, sp::kOneStopBit}));
  }
  caller.join();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  sp::DeviceStatus status;
  EXPECT_TRUE(session_->Status(&status));
}

// A server that agreed to the COM-PORT-OPTION and takes it back (DONT, or WONT) applies no more
// settings: the device is lost, and says why.
class WithdrawnOption : public SessionTest, public ::testing::WithParamInterface<std::uint8_t> {};

INSTANTIATE_TEST_SUITE_P(Verbs, WithdrawnOption, ::testing::Values(DONT, WONT),
                         [](const auto& p) { return p.param == DONT ? "Dont" : "Wont"; });

TEST_P(WithdrawnOption, LosesTheDevice) {
  sp::DeviceStatus status;
  ASSERT_TRUE(session_->Status(&status));
  Deliver({IAC, GetParam(), COM});
  EXPECT_FALSE(session_->Status(&status));
  const sp::Failure failure = session_->LastFailure();
  EXPECT_EQ(failure.kind, sp::FailureKind::Gone);
  EXPECT_NE(failure.text.find("withdrew RFC 2217 port control"), std::string::npos) << failure.text;
  EXPECT_EQ(failure.device, "rfc2217://test:1");
  EXPECT_FALSE(session_->SetLine({9600, 0, 8, sp::kOneStopBit}));
  std::uint8_t byte;
  EXPECT_EQ(session_->Read(&byte, 1, nullptr), -1);
}

// Some servers answer every setting but no query of the value in force. The queries of the
// opening go unanswered; the settings that follow are answered, and those answers are theirs:
// confirmed at once, with the round trip they took, and a changed value is noticed.
class QuerylessServer : public SessionTest {
 protected:
  void Configure(Wire& wire) override { wire.skipQueries = true; }
};

TEST_F(QuerylessServer, SettingsAreConfirmedByTheirOwnAnswers) {
  EXPECT_NE(session_->LastFailure().text.find("did not say which baud rate"), std::string::npos)
      << session_->LastFailure().text;
  const int bauds[] = {19200, 4800, 2400, 9600};
  for (int baud : bauds) {
    SCOPED_TRACE(baud);
    EXPECT_TRUE(session_->SetLine({baud, 1, 8, sp::kOneStopBit}));
    EXPECT_EQ(session_->LastFailure().text.find("not confirmed"), std::string::npos)
        << session_->LastFailure().text;
    sp::DeviceLine line;
    ASSERT_TRUE(session_->GetLine(&line));
    EXPECT_EQ(line.baudRate, baud);
    EXPECT_EQ(line.parity, 1);
  }
  EXPECT_LT(session_->InputLatencyMs(), 200);

  {
    std::lock_guard<std::mutex> guard(wire_->mutex);
    wire_->answerWith[1] = {0, 0, 0x25, 0x80};  // 9600 whatever is asked
  }
  EXPECT_FALSE(session_->SetLine({38400, 0, 8, sp::kOneStopBit}));
  EXPECT_EQ(session_->LastFailure().kind, sp::FailureKind::Unsupported);
  EXPECT_NE(session_->LastFailure().text.find("baud rate 9600 instead of 38400"), std::string::npos)
      << session_->LastFailure().text;
}

// A server that takes the connection but says nothing until it has wound down its last client
// (pyserial's example server takes up to 3 s) is waited for; one that never speaks fails the
// open, saying what was awaited.
TEST(SessionOpen, ASlowToStartServerIsWaitedFor) {
  auto wire = std::make_shared<Wire>();
  rfc::Session session(std::make_unique<MemoryTransport>(wire), "rfc2217://test:1",
                       sp::DeviceKind::Buffered);
  std::thread server([wire] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::lock_guard<std::mutex> guard(wire->mutex);
    wire->toClient.insert(wire->toClient.end(), kAgreement.begin(), kAgreement.end());
  });
  sp::Failure failure;
  const bool opened = session.Open(&failure);
  server.join();
  EXPECT_TRUE(opened) << failure.text;
}

// An opening over a link slower than the longest round trip fails, saying so, instead of going
// on at a round trip it cannot wait for.
TEST(SessionOpen, ARoundTripBeyondTheLongestFailsTheOpenSayingSo) {
  auto wire = std::make_shared<Wire>();
  wire->delay = std::chrono::milliseconds(rfc::Session::kLongestRoundTripMs + 100);
  wire->Push(kAgreement);
  rfc::Session session(std::make_unique<MemoryTransport>(wire), "rfc2217://test:1",
                       sp::DeviceKind::Buffered);
  sp::Failure failure;
  EXPECT_FALSE(session.Open(&failure));
  EXPECT_EQ(failure.kind, sp::FailureKind::TimedOut);
  EXPECT_NE(failure.text.find("The network round trip of 4."), std::string::npos) << failure.text;
  EXPECT_NE(failure.text.find(" s is longer than 4 s, the most the scan can wait"),
            std::string::npos)
      << failure.text;
}

// The opening's wait for the server ends as soon as the caller gives up.
TEST(SessionOpen, AnOpenEndsWhenTheCallerGivesUp) {
  auto wire = std::make_shared<Wire>();
  rfc::Session session(std::make_unique<MemoryTransport>(wire), "rfc2217://test:1",
                       sp::DeviceKind::Buffered);
  std::atomic<bool> givenUp{false};
  std::thread caller([&givenUp] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    givenUp.store(true);
  });
  sp::Failure failure;
  const auto start = Clock::now();
  {
    const sp::AbortScope scope([&givenUp] { return givenUp.load(); });
    EXPECT_FALSE(session.Open(&failure));
  }
  caller.join();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_NE(failure.text.find("given up"), std::string::npos) << failure.text;
}

TEST(SessionOpen, AServerThatNeverSpeaksFailsTheOpenSayingWhatWasAwaited) {
  auto wire = std::make_shared<Wire>();
  rfc::Session session(std::make_unique<MemoryTransport>(wire), "rfc2217://test:1",
                       sp::DeviceKind::Buffered);
  sp::Failure failure;
  const auto start = Clock::now();
  EXPECT_FALSE(session.Open(&failure));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(rfc::Session::kAgreeWaitMs));
  EXPECT_EQ(failure.kind, sp::FailureKind::TimedOut);
  EXPECT_NE(failure.text.find("did not agree to RFC 2217 port control"), std::string::npos)
      << failure.text;
  EXPECT_NE(failure.text.find("has sent nothing"), std::string::npos) << failure.text;
}

}  // namespace

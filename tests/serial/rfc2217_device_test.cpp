// Network ports against a scripted RFC 2217 server on loopback: opening and why an open fails,
// settings confirmed, changed or left unanswered, data both ways with 0xFF and line errors,
// purges, break, and a server that drops the connection, talks garbage or floods. Each port is
// "COM n" through a mapping file rfc2217://127.0.0.1:PORT in a private ports folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serial/net/rfc2217_session.h"
#include "serial/platform/platform_posix.h"
#include "serial/platform/serial_platform.h"
#include "serial/serial.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::serial;

namespace {

namespace sp = tavrel::serial::platform;
using test_support::Bytes;
using test_support::ComRequest;
using test_support::FakeRfc2217Server;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, COM = 44;
constexpr int kCom = 5;
constexpr const char* kComName = "COM5";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

Bytes ComPort(std::uint8_t code, const Bytes& value) {
  Bytes out = {IAC, SB, COM, code};
  for (std::uint8_t b : value) out.push_back(b);
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A server's behaviour: the ser2net-like default with one change.
template <typename Change>
FakeRfc2217Server::Behaviour Behave(Change change) {
  FakeRfc2217Server::Behaviour behaviour;
  change(behaviour);
  return behaviour;
}

// "COM 5" mapped to a URL in a private ports folder; the device opened on it is closed at the
// end.
class NetworkPort : public ::testing::Test {
 protected:
  void TearDown() override {
    if (device_ != nullptr) sp::CloseDevice(device_);
    SerialCloseAll();
  }

  void MapTo(const std::string& url) {
    std::ofstream(folder_.ports() + "/com" + std::to_string(kCom)) << url << "\n";
  }

  sp::DeviceHandle Open(FakeRfc2217Server& server, sp::DeviceKind kind = sp::DeviceKind::Buffered) {
    MapTo(server.Url());
    device_ = sp::OpenDevice(kComName, kind);
    return device_;
  }

  // Reads what the device hands out until `count` bytes have come or the deadline passes.
  Bytes ReadSome(std::size_t count, Bytes* errors = nullptr,
                 milliseconds deadline = milliseconds(3000)) {
    Bytes got;
    const auto until = Clock::now() + deadline;
    while (got.size() < count && Clock::now() < until) {
      sp::DeviceStatus status;
      if (!sp::ClearError(device_, &status)) break;
      std::uint8_t buffer[256];
      std::uint8_t marks[256];
      const int n = sp::Read(device_, buffer, static_cast<int>(sizeof buffer), marks);
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
      if (errors != nullptr) errors->insert(errors->end(), marks, marks + n);
      if (n == 0) std::this_thread::sleep_for(milliseconds(2));
    }
    return got;
  }

  std::vector<ComRequest> RequestsOf(const FakeRfc2217Server& server, std::uint8_t code) {
    std::vector<ComRequest> out;
    for (const ComRequest& r : server.Requests()) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  }

  test_support::PortFolder folder_;
  sp::DeviceHandle device_ = nullptr;
};

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(NetworkPort, OpenNegotiatesAsksForLineErrorsAndReadsTheSettingsInForce) {
  FakeRfc2217Server server({});
  ASSERT_TRUE(server.Listening());
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;

  const std::vector<Bytes> negotiations = server.Negotiations();
  EXPECT_NE(std::find(negotiations.begin(), negotiations.end(), Bytes{IAC, 251, COM}),
            negotiations.end())
      << "WILL COM-PORT-OPTION";
  EXPECT_NE(std::find(negotiations.begin(), negotiations.end(), Bytes{IAC, 251, 0}),
            negotiations.end())
      << "WILL BINARY";
  EXPECT_EQ(RequestsOf(server, 10), (std::vector<ComRequest>{{10, {0x1C}}}))
      << "line-state mask: parity, framing and break errors";

  sp::DeviceLine line;
  ASSERT_TRUE(sp::GetLine(device_, &line));
  EXPECT_EQ(line.baudRate, 9600);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.parity, 0);
  EXPECT_EQ(line.stopBits, sp::kOneStopBit);
  EXPECT_EQ(sp::LastFailure(device_).kind, SerialFailureKind::None);
  EXPECT_GE(sp::InputLatencyMs(device_),
            tavrel::serial::net::rfc2217::Session::kServerDeviceLatencyMs);
}

TEST_F(NetworkPort, OpenOverIpv6AndByHostName) {
  FakeRfc2217Server v6({}, FakeRfc2217Server::Family::V6);
  if (!v6.Listening()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_NE(Open(v6), nullptr) << sp::LastOpenFailure().text;
  sp::CloseDevice(device_);
  device_ = nullptr;

  // "localhost" goes through the name lookup (loopback only, from the hosts file).
  FakeRfc2217Server v4({});
  MapTo("rfc2217://localhost:" + std::to_string(v4.Port()));
  device_ = sp::OpenDevice(kComName, sp::DeviceKind::Buffered);
  ASSERT_NE(device_, nullptr) << sp::LastOpenFailure().text;
}

// Why an open fails, each within a bound: the OS's words, the kind a user acts on, the address.
TEST_F(NetworkPort, OpenFailuresSayWhyWithinBoundedTime) {
  // A port nobody listens on: bound once, then closed.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string closedUrl = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  close(probe);

  // A listener whose queue is full: the handshake is never answered.
  const int full = socket(AF_INET, SOCK_STREAM, 0);
  address.sin_port = 0;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(full, 0), 0);
  size = sizeof address;
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string fullUrl = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  FakeRfc2217Server refusesOption(Behave([](auto& b) { b.agreeComPort = false; }));
  FakeRfc2217Server silent(Behave([](auto& b) { b.silent = true; }));
  FakeRfc2217Server hangsUp(Behave([](auto& b) { b.silent = true; }));

  struct Case {
    const char* what;
    std::string url;
    SerialFailureKind kind;
    const char* textMentions;
  };
  const Case cases[] = {
      {"nobody listens", closedUrl, SerialFailureKind::Refused, "refused"},
      {"handshake unanswered", fullUrl, SerialFailureKind::TimedOut, "timed out"},
      {"server refuses COM-PORT-OPTION", refusesOption.Url(), SerialFailureKind::Unsupported,
       "refuses RFC 2217"},
      {"server says nothing", silent.Url(), SerialFailureKind::TimedOut, "did not agree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapTo(c.url);
    const auto start = Clock::now();
    EXPECT_EQ(sp::OpenDevice(kComName, sp::DeviceKind::Buffered), nullptr);
    EXPECT_LT(MsSince(start), 10000) << "bounded";
    const SerialFailure failure = sp::LastOpenFailure();
    EXPECT_EQ(failure.kind, c.kind) << failure.text;
    EXPECT_NE(failure.text.find(c.textMentions), std::string::npos) << failure.text;
    EXPECT_EQ(failure.device, c.url);
  }

  // A server that hangs up during the negotiation.
  MapTo(hangsUp.Url());
  std::thread dropper([&] {
    hangsUp.WaitFor([&] { return hangsUp.Connected(); });
    hangsUp.Drop();
  });
  EXPECT_EQ(sp::OpenDevice(kComName, sp::DeviceKind::Buffered), nullptr);
  dropper.join();
  EXPECT_EQ(sp::LastOpenFailure().kind, SerialFailureKind::Gone) << sp::LastOpenFailure().text;

  // Through the library, the port's failure is the open's.
  MapTo(closedUrl);
  EXPECT_FALSE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1));
  EXPECT_EQ(SerialLastFailure(kCom).kind, SerialFailureKind::Refused);
  EXPECT_EQ(SerialLastFailure(kCom).device, closedUrl);
  close(filler);
  close(full);
}

// A name that does not resolve cannot be looked up without leaving this machine, so the reading
// of the resolver's answer is checked alone.
TEST(NetworkPortLookup, ResolverAnswersBecomeFailures) {
  const SerialFailure none = sp::posix::FromLookupStatus(EAI_NONAME, 0, "rfc2217://nohost:1");
  EXPECT_EQ(none.kind, SerialFailureKind::NotFound);
  EXPECT_EQ(none.text, gai_strerror(EAI_NONAME));
  EXPECT_EQ(none.device, "rfc2217://nohost:1");
  EXPECT_EQ(sp::posix::FromLookupStatus(EAI_AGAIN, 0, "").kind, SerialFailureKind::NotFound);
  EXPECT_EQ(sp::posix::FromLookupStatus(EAI_SYSTEM, EMFILE, "").text, std::strerror(EMFILE));
  EXPECT_EQ(sp::posix::KindOfConnectError(ECONNREFUSED), SerialFailureKind::Refused);
  EXPECT_EQ(sp::posix::KindOfConnectError(ETIMEDOUT), SerialFailureKind::TimedOut);
  EXPECT_EQ(sp::posix::KindOfConnectError(EHOSTUNREACH), SerialFailureKind::NotFound);
}

// ---- Settings ---------------------------------------------------------------------------------

TEST_F(NetworkPort, SettingsGoOutAndTheServersAnswersAreWhatGetLineSays) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  struct Case {
    sp::DeviceLine line;
    Bytes baud;
    std::uint8_t size, parity, stop;
  };
  const Case cases[] = {
      {{4800, 0, 8, sp::kOneStopBit}, {0, 0, 0x12, 0xC0}, 8, 1, 1},
      {{19200, 2, 7, sp::kTwoStopBits}, {0, 0, 0x4B, 0x00}, 7, 3, 2},
      {{110, 1, 8, sp::kOneStopBit}, {0, 0, 0, 110}, 8, 2, 1},
      {{115200, 4, 5, sp::kOne5StopBits}, {0, 1, 0xC2, 0x00}, 5, 5, 3},
      {{65535 * 256 + 255, 3, 6, sp::kOneStopBit}, {0, 0xFF, 0xFF, 0xFF}, 6, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.baudRate);
    const std::size_t before = server.Requests().size();
    ASSERT_TRUE(sp::SetLine(device_, c.line)) << sp::LastFailure(device_).text;
    const std::vector<ComRequest> all = server.Requests();
    const std::vector<ComRequest> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(sent, (std::vector<ComRequest>{
                        {1, c.baud}, {2, {c.size}}, {3, {c.parity}}, {4, {c.stop}}}));
    sp::DeviceLine back;
    ASSERT_TRUE(sp::GetLine(device_, &back));
    EXPECT_EQ(back.baudRate, c.line.baudRate);
    EXPECT_EQ(back.parity, c.line.parity);
    EXPECT_EQ(back.byteSize, c.line.byteSize);
    EXPECT_EQ(back.stopBits, c.line.stopBits);
  }
  EXPECT_EQ(sp::LastFailure(device_).kind, SerialFailureKind::None);
  EXPECT_TRUE(sp::LastFailure(device_).text.empty()) << sp::LastFailure(device_).text;

  sp::DeviceLine impossible{9600, 0, 9, sp::kOneStopBit};
  EXPECT_FALSE(sp::SetLine(device_, impossible));
  EXPECT_EQ(sp::LastFailure(device_).kind, SerialFailureKind::Unsupported);
}

TEST_F(NetworkPort, SettingTheServerChangesFailsAndTheOldOnesAreAskedBack) {
  FakeRfc2217Server server(Behave([](auto& b) {
    b.answerWith[1] = {0, 0, 0x25, 0x80};
  }));  // always 9600
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  ASSERT_TRUE(sp::SetLine(device_, {9600, 0, 8, sp::kOneStopBit}));

  EXPECT_FALSE(sp::SetLine(device_, {19200, 2, 7, sp::kTwoStopBits}));
  const SerialFailure failure = sp::LastFailure(device_);
  EXPECT_EQ(failure.kind, SerialFailureKind::Unsupported);
  EXPECT_NE(failure.text.find("baud rate 9600 instead of 19200"), std::string::npos)
      << failure.text;
  EXPECT_EQ(failure.device, server.Url());

  // The settings that were in force are asked for again, and are what GetLine says.
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 4).size() >= 4; }));
  EXPECT_EQ(RequestsOf(server, 3).back(), (ComRequest{3, {1}}));
  EXPECT_EQ(RequestsOf(server, 2).back(), (ComRequest{2, {8}}));
  sp::DeviceLine back;
  ASSERT_TRUE(sp::GetLine(device_, &back));
  EXPECT_EQ(back.baudRate, 9600);
  EXPECT_EQ(back.byteSize, 8);
  EXPECT_EQ(back.parity, 0);
}

// A server that leaves a setting unanswered (ser2net does for 1.5 stop bits) holds SetLine no
// longer than its bound; the call succeeds and the device says what was not confirmed.
TEST_F(NetworkPort, UnansweredSettingIsBoundedAndSaid) {
  FakeRfc2217Server server(Behave([](auto& b) { b.unanswered = {4}; }));
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto start = Clock::now();
    EXPECT_TRUE(sp::SetLine(device_, {2400, 0, 8, sp::kOne5StopBits}));
    EXPECT_LT(MsSince(start), 3 * tavrel::serial::net::rfc2217::Session::kAnswerWaitMs);
    const SerialFailure note = sp::LastFailure(device_);
    EXPECT_EQ(note.kind, SerialFailureKind::None);
    EXPECT_NE(note.text.find("not confirmed the stop size (1.5)"), std::string::npos) << note.text;
    sp::DeviceLine back;
    ASSERT_TRUE(sp::GetLine(device_, &back));
    EXPECT_EQ(back.stopBits, sp::kOne5StopBits) << "unconfirmed: what was asked";
    EXPECT_EQ(back.baudRate, 2400);
  }
}

// ---- Data -------------------------------------------------------------------------------------

TEST_F(NetworkPort, DataPassesBothWaysWith0xFFEscaped) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  all.insert(all.end(), {0xFF, 0xFF, 0x00, 0xFF});

  ASSERT_EQ(sp::Write(device_, all.data(), static_cast<int>(all.size())),
            static_cast<int>(all.size()));
  ASSERT_TRUE(server.WaitFor([&] { return server.Data().size() >= all.size(); }));
  EXPECT_EQ(server.Data(), all);

  Bytes escaped;
  for (std::uint8_t b : all) {
    escaped.push_back(b);
    if (b == IAC) escaped.push_back(IAC);
  }
  server.Send(escaped);
  Bytes errors;
  EXPECT_EQ(ReadSome(all.size(), &errors), all);
  EXPECT_EQ(errors, Bytes(all.size(), 0));
}

// NOTIFY-LINESTATE with a parity or framing error marks the bytes that come with it; a server
// that never sends one leaves every byte unmarked (as an adapter that hides errors does).
TEST_F(NetworkPort, LineStateNotificationsMarkTheBytesAfterThem) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  Bytes stream = Text("ok");
  for (const Bytes& part : {ComPort(106, {0x04}), Text("P"), Text("q"), ComPort(106, {0x60}),
                            Text("r"), ComPort(106, {0x08}), Text("F")}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  server.Send(stream);
  Bytes errors;
  EXPECT_EQ(ReadSome(6, &errors), Text("okPqrF"));
  // "q" came after the marked byte was taken in the same read, so it is marked too: the window
  // closes once the reader has a marked byte, and this read took both at once.
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(errors[2], 1);
  EXPECT_EQ(errors[4], errors[3]) << "a state without error bits changes nothing";
  EXPECT_EQ(errors[5], 1);
}

// A flood is absorbed: what waits for the reader stays bounded, the oldest going first.
TEST_F(NetworkPort, FloodStaysBoundedAndTheLatestDataIsKept) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  Bytes flood(4 << 20, 0x55);
  const Bytes tail = Text("the end");
  flood.insert(flood.end(), tail.begin(), tail.end());
  const std::size_t target = server.BytesSent() + flood.size();
  server.Send(flood);

  // Nothing is read until the server has sent it all; then the reader catches up.
  std::uint32_t most = 0;
  Bytes last;
  const auto until = Clock::now() + milliseconds(20000);
  while (Clock::now() < until &&
         !(last.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), last.rbegin()))) {
    sp::DeviceStatus status;
    ASSERT_TRUE(sp::ClearError(device_, &status));
    most = std::max(most, status.inQueue);
    if (server.BytesSent() < target) continue;
    std::uint8_t buffer[4096];
    const int n = sp::Read(device_, buffer, sizeof buffer, nullptr);
    ASSERT_GE(n, 0);
    last.insert(last.end(), buffer, buffer + n);
    if (last.size() > 64) last.erase(last.begin(), last.end() - 64);
    if (n == 0) std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_GE(last.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), last.rbegin())) << "the last bytes arrive";
  EXPECT_LE(most, tavrel::serial::net::rfc2217::Session::kMaxPendingData);
  EXPECT_NE(sp::LastFailure(device_).text.find("oldest was dropped"), std::string::npos);
}

// ---- Purge and break ----------------------------------------------------------------------------

// What the server sent before it answered a receive purge left it before the purge took effect:
// it is discarded, however it is split; what comes after the answer is kept.
TEST_F(NetworkPort, ReceivePurgeDropsWhatCameBeforeTheServersAnswer) {
  FakeRfc2217Server server(Behave([](auto& b) { b.sendBefore[12] = Text("stale"); }));
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  server.Send(Text("old"));
  ASSERT_EQ(ReadSome(3), Text("old"));
  server.Send(Text("waiting"));
  ASSERT_TRUE(server.WaitFor([&] {
    sp::DeviceStatus status;
    return sp::ClearError(device_, &status) && status.inQueue == 7;
  }));

  ASSERT_TRUE(sp::Purge(device_, true, false));
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 12).size() == 1; }));
  server.Send(Text("fresh"));
  EXPECT_EQ(ReadSome(5), Text("fresh"));
  EXPECT_EQ(RequestsOf(server, 12), (std::vector<ComRequest>{{12, {1}}}));

  ASSERT_TRUE(sp::Purge(device_, true, true));
  ASSERT_TRUE(sp::Purge(device_, false, true));
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 12).size() == 3; }));
  EXPECT_EQ(RequestsOf(server, 12)[1], (ComRequest{12, {3}}));
  EXPECT_EQ(RequestsOf(server, 12)[2], (ComRequest{12, {2}}));
}

// A server that never answers a purge: data is held back no longer than the bound, and then
// flows as before, with a note.
TEST_F(NetworkPort, UnansweredPurgeHoldsDataOnlyForItsBound) {
  FakeRfc2217Server server(Behave([](auto& b) { b.unanswered = {12}; }));
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  const auto start = Clock::now();
  ASSERT_TRUE(sp::Purge(device_, true, false));
  EXPECT_LT(MsSince(start), 500) << "the purge itself does not wait";
  server.Send(Text("after"));
  EXPECT_EQ(ReadSome(5, nullptr, milliseconds(5000)), Text("after"));
  EXPECT_LT(MsSince(start), 3 * tavrel::serial::net::rfc2217::Session::kAnswerWaitMs);
  EXPECT_NE(sp::LastFailure(device_).text.find("does not confirm purges"), std::string::npos)
      << sp::LastFailure(device_).text;
}

TEST_F(NetworkPort, BreakIsSetAndClearedOnTheServer) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  ASSERT_TRUE(sp::SetBreak(device_, true));
  ASSERT_TRUE(sp::SetBreak(device_, false));
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 5).size() == 2; }));
  EXPECT_EQ(RequestsOf(server, 5), (std::vector<ComRequest>{{5, {5}}, {5, {6}}}));
}

// Data still waiting to be sent is dropped by a transmit purge, never half of a doubled 0xFF.
TEST_F(NetworkPort, TransmitPurgeKeepsTheStreamWhole) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  const Bytes ffs(tavrel::serial::net::rfc2217::Session::kMaxUnsentData / 2, 0xFF);
  for (int i = 0; i < 20; ++i) {
    sp::Write(device_, ffs.data(), static_cast<int>(ffs.size()));
    sp::Purge(device_, false, true);
  }
  sp::SetBreak(device_, true);  // a request after the purges: it must still read as one
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 5).size() == 1; }));
  const Bytes data = server.Data();
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// ---- A slow link, and an owner who gives up --------------------------------------------------

// 0.6 s each way, a round trip longer than a second: the library's settings change waits for the
// server's answers, what the server sent before them (at the old settings) never reaches the
// ring, and the port's latency counts the whole round trip.
TEST_F(NetworkPort, OnASlowLinkAChangeDropsWhatCameBeforeItsAnswersAndTheRoundTripCounts) {
  constexpr milliseconds kDelay{600};
  FakeRfc2217Server server(Behave([&](auto& b) {
    b.delay = kDelay;
    b.sendBefore[4] = Text("stale");
  }));
  MapTo(server.Url());
  ASSERT_TRUE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1)) << SerialLastFailure(kCom).text;
  ASSERT_TRUE(SerialConfigure(kCom, kPortBuffered, 4096, 4800, 1, 8, 1))
      << SerialLastFailure(kCom).text;
  EXPECT_EQ(SerialLastFailure(kCom).kind, SerialFailureKind::None) << SerialLastFailure(kCom).text;
  EXPECT_GE(SerialRxLatencyMs(kCom), 2 * kDelay.count());

  // What the server sends once it has taken the change's purge (after the open's) is new.
  ASSERT_TRUE(server.WaitFor([&] { return RequestsOf(server, 12).size() >= 2; }));
  server.Send(Text("fresh"));
  Bytes got;
  const auto until = Clock::now() + 4 * kDelay;
  while (got.size() < 5 && Clock::now() < until) {
    std::uint8_t byte = 0;
    if (SerialGetByte(kCom, &byte)) {
      got.push_back(byte);
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  EXPECT_EQ(got, Text("fresh"));
}

// A round trip beyond the longest a scan can wait for: the open fails saying so; a link that
// becomes that slow later loses the port, saying so.
TEST_F(NetworkPort, ALinkBeyondTheLongestRoundTripFailsTheOpenSayingSo) {
  FakeRfc2217Server server(Behave([](auto& b) { b.delay = milliseconds(2500); }));
  MapTo(server.Url());
  EXPECT_FALSE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1));
  const SerialFailure failure = SerialLastFailure(kCom);
  EXPECT_EQ(failure.kind, SerialFailureKind::TimedOut);
  EXPECT_NE(failure.text.find("The network round trip of 5."), std::string::npos) << failure.text;
  EXPECT_NE(failure.text.find(" s is longer than 4 s, the most the scan can wait"),
            std::string::npos)
      << failure.text;
  EXPECT_EQ(failure.device, server.Url());
}

TEST_F(NetworkPort, ALinkThatBecomesTooSlowLosesThePortSayingSo) {
  FakeRfc2217Server server({});
  MapTo(server.Url());
  ASSERT_TRUE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1)) << SerialLastFailure(kCom).text;
  server.SetDelay(milliseconds(2500));
  EXPECT_FALSE(SerialConfigure(kCom, kPortBuffered, 4096, 4800, 0, 8, 1));
  ASSERT_TRUE(server.WaitFor([] { return SerialDeviceLost(kCom); }));
  const SerialFailure failure = SerialLastFailure(kCom);
  EXPECT_EQ(failure.kind, SerialFailureKind::TimedOut);
  EXPECT_NE(failure.text.find("the network round trip is longer than 4 s, the most the scan can "
                              "wait"),
            std::string::npos)
      << failure.text;
}

// The owner gives up (Ctrl+C) while the open waits for the connection, for the server to agree,
// or for its first answers: the open ends within a few polls, long before its own bounds (5 s,
// 7.5 s, and an open that would have succeeded).
TEST_F(NetworkPort, AnOpenEndsSoonAfterItsOwnerGivesUp) {
  // A listener whose queue is full: the handshake is never answered.
  const int full = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(full, 0), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string fullUrl = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  FakeRfc2217Server silent(Behave([](auto& b) { b.silent = true; }));
  FakeRfc2217Server answersNothing(Behave([](auto& b) { b.unanswered = {1, 2, 3, 4, 10, 12}; }));
  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {{"connection", fullUrl},
                        {"agreement", silent.Url()},
                        {"first queries", answersNothing.Url()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapTo(c.url);
    std::atomic<bool> givenUp{false};
    SerialSetAbortCheck(kCom, [&givenUp] { return givenUp.load(); });
    std::thread owner([&givenUp] {
      std::this_thread::sleep_for(milliseconds(300));
      givenUp.store(true);
    });
    const auto start = Clock::now();
    EXPECT_FALSE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1));
    const long long took = MsSince(start);
    owner.join();
    SerialSetAbortCheck(kCom, {});
    EXPECT_LT(took, 1500);
    EXPECT_NE(SerialLastFailure(kCom).text.find("given up"), std::string::npos)
        << SerialLastFailure(kCom).text;
    SerialCloseAll();
  }
  close(filler);
  close(full);
}

// ---- The connection drops, or the server talks garbage
// -------------------------------------------

TEST_F(NetworkPort, DroppedConnectionMarksTheBufferedPortLost) {
  FakeRfc2217Server server({});
  MapTo(server.Url());
  ASSERT_TRUE(SerialOpen(kCom, kPortBuffered, 4096, 9600, 0, 8, 1)) << SerialLastFailure(kCom).text;
  ASSERT_TRUE(SerialPutByte(kCom, 0x10));
  ASSERT_TRUE(server.WaitFor([&] { return server.Data().size() == 1; }));
  EXPECT_FALSE(SerialDeviceLost(kCom));

  server.Drop();
  ASSERT_TRUE(server.WaitFor([] { return SerialDeviceLost(kCom); }, milliseconds(5000)));
  const SerialFailure failure = SerialLastFailure(kCom);
  EXPECT_EQ(failure.kind, SerialFailureKind::Gone);
  EXPECT_NE(failure.text.find("closed the connection"), std::string::npos) << failure.text;
  EXPECT_EQ(failure.device, server.Url());
  EXPECT_TRUE(SerialClose(kCom));
}

// Random bytes (Telnet commands among them), a sub-negotiation that never ends and one cut
// short: the session survives, stays bounded, and reads data again once the server does.
TEST_F(NetworkPort, GarbageAndBrokenSubnegotiationsAreAbsorbed) {
  FakeRfc2217Server server({});
  ASSERT_NE(Open(server), nullptr) << sp::LastOpenFailure().text;
  std::mt19937 random(7);
  Bytes garbage(1 << 20);
  for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(random());
  server.Send(garbage);
  Bytes endless = {IAC, SB, COM, 101};
  endless.resize(endless.size() + (1 << 20), 0x42);
  server.Send(endless);
  // The endless one closed, then one cut short by another command.
  server.Send({IAC, SE, IAC, SB, COM, 106, 0x04, IAC, 241});
  const Bytes marker = Text("\x01\x02marker\x03");
  server.Send(marker);

  Bytes last;
  const auto until = Clock::now() + milliseconds(20000);
  while (Clock::now() < until &&
         std::search(last.begin(), last.end(), marker.begin(), marker.end()) == last.end()) {
    sp::DeviceStatus status;
    ASSERT_TRUE(sp::ClearError(device_, &status));
    EXPECT_LE(status.inQueue, tavrel::serial::net::rfc2217::Session::kMaxPendingData);
    std::uint8_t buffer[4096];
    const int n = sp::Read(device_, buffer, sizeof buffer, nullptr);
    ASSERT_GE(n, 0);
    last.insert(last.end(), buffer, buffer + n);
    if (last.size() > 64) last.erase(last.begin(), last.end() - 64);
    if (n == 0) std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_NE(std::search(last.begin(), last.end(), marker.begin(), marker.end()), last.end());
  // What we send still reads as data at the server: our replies to the garbage kept the
  // stream well-formed.
  const Bytes ping = Text("ping");
  ASSERT_EQ(sp::Write(device_, ping.data(), 4), 4);
  ASSERT_TRUE(server.WaitFor([&] {
    const Bytes data = server.Data();
    return data.size() >= 4 && Bytes(data.end() - 4, data.end()) == ping;
  }));
}

}  // namespace

// Network ports (RFC 2217) in the Windows build, under Wine: "COM n" is mapped by a file comN in
// %APPDATA%\tavrel\ports (a private APPDATA for this program) to a scripted server on 127.0.0.1
// in this process, and opened over Winsock. What the mapping decides, what the server got, bytes
// both ways, and why an open fails.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_client.h"
#include "serial/platform/platform_win32.h"
#include "serial/platform/serial_platform.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "tests/support/fake_rfc2217_server.h"

using namespace tavrel::serial;

namespace {

namespace fs = std::filesystem;
namespace sp = tavrel::serial::platform;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test_support::Bytes;
using test_support::ComRequest;
// The scripted server as these tests use it: as it behaves unless told otherwise.
struct Rfc2217Server : test_support::FakeRfc2217Server {
  Rfc2217Server() : FakeRfc2217Server({}) {}
};

constexpr std::uint8_t IAC = 255, WILL = 251, COM = 44;
// A COM port the Wine prefix does not map: only a mapping file gives it a meaning. Numbers from
// 10 up only: Windows takes com1 ... com9 in any folder for its own ports, so no file of those
// names can be made there.
constexpr int kNetCom = 15;
constexpr const char* kNetName = "\\\\.\\COM15";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::string Describe(const sp::Failure& f) {
  return "kind " + std::to_string(static_cast<int>(f.kind)) + ", code " + std::to_string(f.code) +
         ", \"" + f.text + "\" on \"" + f.device + "\"";
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// A private %APPDATA% with an empty tavrel\ports folder for the length of a test; the one Wine
// gives the program comes back afterwards.
class NetworkPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("APPDATA");
    oldAppData_ = old != nullptr ? old : "";
    appData_ = fs::temp_directory_path() /
               ("tavrel-appdata-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(appData_);
    ports_ = appData_ / "tavrel" / "ports";
    ASSERT_TRUE(fs::create_directories(ports_));
    ASSERT_EQ(_putenv_s("APPDATA", appData_.string().c_str()), 0);
  }

  void TearDown() override {
    for (sp::DeviceHandle d : open_) EXPECT_TRUE(sp::CloseDevice(d));
    SerialCloseAll();
    _putenv_s("APPDATA", oldAppData_.c_str());
    std::error_code ignored;
    fs::remove_all(appData_, ignored);
  }

  // Writes comN as a Windows editor would: the line, then CR LF.
  void MapTo(int n, const std::string& text) {
    std::ofstream(MappingFile(n), std::ios::binary) << text << "\r\n";
  }
  fs::path MappingFile(int n) const {
    return ports_ / ("com" + std::to_string(n) + "-rfc2217.txt");
  }

  sp::DeviceHandle Open(const char* name, sp::DeviceKind kind = sp::DeviceKind::Buffered) {
    sp::DeviceHandle d = sp::OpenDevice(name, kind);
    if (d != nullptr) open_.push_back(d);
    return d;
  }
  void Close(sp::DeviceHandle d) {
    std::erase(open_, d);
    EXPECT_TRUE(sp::CloseDevice(d));
  }

  // Reads until `count` bytes have come or 5 s have passed.
  static Bytes ReadSome(sp::DeviceHandle d, std::size_t count) {
    Bytes got;
    const auto end = Clock::now() + milliseconds(5000);
    while (got.size() < count && Clock::now() < end) {
      std::uint8_t chunk[256];
      const int k = sp::Read(d, chunk, static_cast<int>(sizeof chunk));
      if (k < 0) break;
      if (k == 0) std::this_thread::sleep_for(milliseconds(2));
      got.insert(got.end(), chunk, chunk + k);
    }
    return got;
  }

  std::vector<ComRequest> RequestsOf(const Rfc2217Server& server, std::uint8_t code) const {
    std::vector<ComRequest> out;
    for (const ComRequest& r : server.Requests()) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  }

  fs::path appData_;
  fs::path ports_;
  std::string oldAppData_;
  std::vector<sp::DeviceHandle> open_;
};

// ---- What the mapping decides ---------------------------------------------------------------

TEST_F(NetworkPortTest, MappingFileInAppDataDecidesWhatTheComPortOpens) {
  EXPECT_EQ(fs::path(tavrel::serial::PortsFolder()), ports_);
  Rfc2217Server server;
  ASSERT_TRUE(server.Listening());

  // COM 12 is a pseudo-terminal of the peer's in the Wine prefix while no file names it.
  wine_test::Peer peer;
  ASSERT_TRUE(peer.Connected()) << peer.Error();
  ASSERT_TRUE(peer.NewPty(12)) << peer.Error();
  sp::DeviceHandle d = Open("\\\\.\\COM12");
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());
  EXPECT_TRUE(peer.NearEndOpen(12));
  Close(d);
  ASSERT_FALSE(peer.NearEndOpen(12));

  // A file puts it on the server.
  MapTo(12, server.Url());
  const tavrel::serial::PortTarget target = tavrel::serial::Resolve(12);
  ASSERT_EQ(target.kind, tavrel::serial::PortTarget::Kind::Network) << target.problem;
  EXPECT_EQ(target.host, "127.0.0.1");
  EXPECT_EQ(target.tcpPort, server.Port());
  EXPECT_EQ(fs::path(target.source), MappingFile(12));
  d = Open("\\\\.\\COM12");
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());
  EXPECT_TRUE(server.WaitFor([&] { return server.Connected(); }));
  EXPECT_FALSE(peer.NearEndOpen(12)) << "the device behind COM 12 was opened instead";
  Close(d);

  // COM 1 to 9 too, whose plain names Windows keeps for itself.
  MapTo(5, server.Url());
  EXPECT_EQ(tavrel::serial::Resolve(5).kind, tavrel::serial::PortTarget::Kind::Network)
      << tavrel::serial::Resolve(5).problem;
  ASSERT_TRUE(fs::remove(MappingFile(5)));

  // Without the file, the pseudo-terminal again.
  ASSERT_TRUE(fs::remove(MappingFile(12)));
  d = Open("\\\\.\\COM12");
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());
  EXPECT_TRUE(peer.NearEndOpen(12));
  Close(d);

  // The short form of a name maps by its number too; and a server by host name is looked up,
  // and its addresses tried in turn (localhost may be ::1 first, where nobody listens).
  Rfc2217Server other;
  ASSERT_TRUE(other.Listening());
  MapTo(16, "rfc2217://localhost:" + std::to_string(other.Port()));
  d = Open("COM16");
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());
  EXPECT_TRUE(other.WaitFor([&] { return other.Connected(); }));
}

// ---- An open session ------------------------------------------------------------------------

TEST_F(NetworkPortTest, OpenAgreesTheOptionAndSetsTheLine) {
  Rfc2217Server server;
  ASSERT_TRUE(server.Listening());
  MapTo(kNetCom, server.Url());
  sp::DeviceHandle d = Open(kNetName);
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());

  const std::vector<Bytes> negotiations = server.Negotiations();
  EXPECT_NE(std::find(negotiations.begin(), negotiations.end(), Bytes{IAC, WILL, COM}),
            negotiations.end())
      << "WILL COM-PORT-OPTION";
  EXPECT_EQ(RequestsOf(server, 10), (std::vector<ComRequest>{{10, {0x1C}}}))
      << "line-state mask: parity, framing and break errors";
  EXPECT_EQ(sp::win32::NativeHandle(d), nullptr) << "a network port has no Win32 handle";
  sp::DeviceLine line;
  ASSERT_TRUE(sp::GetLine(d, &line));
  EXPECT_EQ(line.baudRate, 9600) << "the server's answer to the query";

  // As the library opens a port.
  EXPECT_TRUE(sp::SetupQueues(d, 4096, 4096));
  EXPECT_TRUE(sp::SetTimeouts(d));
  sp::DeviceLine wanted;
  wanted.baudRate = 19200;
  wanted.parity = 2;  // even
  wanted.byteSize = 7;
  wanted.stopBits = sp::kTwoStopBits;
  ASSERT_TRUE(sp::SetLine(d, wanted)) << Describe(sp::LastFailure(d));
  EXPECT_EQ(RequestsOf(server, 1).back(), (ComRequest{1, {0x00, 0x00, 0x4B, 0x00}}));
  EXPECT_EQ(RequestsOf(server, 2).back(), (ComRequest{2, {7}}));
  EXPECT_EQ(RequestsOf(server, 3).back(), (ComRequest{3, {3}})) << "RFC 2217's code for even";
  EXPECT_EQ(RequestsOf(server, 4).back(), (ComRequest{4, {2}})) << "RFC 2217's code for two";
  ASSERT_TRUE(sp::GetLine(d, &line));
  EXPECT_EQ(line.baudRate, 19200);
  EXPECT_EQ(line.parity, 2);
  EXPECT_EQ(line.byteSize, 7);
  EXPECT_EQ(line.stopBits, sp::kTwoStopBits);

  EXPECT_TRUE(sp::Purge(d, true, true));
  EXPECT_TRUE(server.WaitFor([&] { return !RequestsOf(server, 12).empty(); }));
  EXPECT_EQ(RequestsOf(server, 12).back(), (ComRequest{12, {3}})) << "purge both";
  EXPECT_TRUE(sp::SetBreak(d, true));
  EXPECT_TRUE(sp::SetBreak(d, false));
  EXPECT_TRUE(server.WaitFor([&] { return RequestsOf(server, 5).size() == 2; }));
  EXPECT_EQ(RequestsOf(server, 5), (std::vector<ComRequest>{{5, {5}}, {5, {6}}})) << "break";
  EXPECT_EQ(sp::LastFailure(d).kind, sp::FailureKind::None) << Describe(sp::LastFailure(d));
  EXPECT_GE(sp::InputLatencyMs(d), 20) << "the server's own device latency at least";
}

class NetworkKindTest : public NetworkPortTest,
                        public ::testing::WithParamInterface<sp::DeviceKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, NetworkKindTest,
                         ::testing::Values(sp::DeviceKind::Direct, sp::DeviceKind::Buffered),
                         [](const auto& p) {
                           return p.param == sp::DeviceKind::Direct ? "Direct" : "Buffered";
                         });

TEST_P(NetworkKindTest, BytesGoBothWaysWith0xFFEscaped) {
  Rfc2217Server server;
  ASSERT_TRUE(server.Listening());
  MapTo(kNetCom, server.Url());
  sp::DeviceHandle d = Open(kNetName, GetParam());
  ASSERT_NE(d, nullptr) << Describe(sp::LastOpenFailure());

  const Bytes out = {0x10, 0xFF, 0x00, 0xFF, 0xFF, 0x03};
  ASSERT_EQ(sp::Write(d, out.data(), static_cast<int>(out.size())), 6);
  EXPECT_TRUE(server.WaitFor([&] { return server.Data().size() >= out.size(); }));
  EXPECT_EQ(server.Data(), out);
  EXPECT_TRUE(Contains(server.Raw(), {0x10, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}))
      << "each 0xFF doubled on the wire";

  // Waiting for input: nothing yet, then what the server sends.
  std::uint8_t byte = 0;
  EXPECT_EQ(sp::Read(d, &byte, 1), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(sp::WaitInput(d, 200));
  EXPECT_GE(MsSince(start), 190);
  std::thread farEnd([&server] {
    std::this_thread::sleep_for(milliseconds(100));
    server.Send({0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFF});
  });
  EXPECT_TRUE(sp::WaitInput(d, 5000));
  farEnd.join();
  EXPECT_EQ(ReadSome(d, 4), (Bytes{0x41, 0xFF, 0x42, 0xFF}));

  sp::DeviceStatus status;
  ASSERT_TRUE(sp::ClearError(d, &status));
  EXPECT_EQ(status.inQueue, 0u);
  EXPECT_EQ(status.outQueue, 0u);
}

// ---- Through the serial library -------------------------------------------------------------

// The buffered port's I/O thread moves the bytes, and a server that closes the connection is a
// lost port, named by its address.
TEST_F(NetworkPortTest, LibraryPortRunsOverTheServerUntilItCloses) {
  Rfc2217Server server;
  ASSERT_TRUE(server.Listening());
  MapTo(kNetCom, server.Url());
  ASSERT_TRUE(SerialOpen(kNetCom, kPortBuffered, 4096, 4800, 0, 8, 1))
      << Describe(SerialLastFailure(kNetCom));
  EXPECT_EQ(RequestsOf(server, 1).back(), (ComRequest{1, {0x00, 0x00, 0x12, 0xC0}}));

  for (std::uint8_t b : {0xFF, 0x55}) ASSERT_TRUE(SerialPutByte(kNetCom, b));
  EXPECT_TRUE(server.WaitFor([&] { return server.Data().size() >= 2; }));
  EXPECT_EQ(server.Data(), (Bytes{0xFF, 0x55}));

  server.Send({0xFF, 0xFF, 0x66});
  Bytes got;
  const auto end = Clock::now() + milliseconds(5000);
  while (got.size() < 2 && Clock::now() < end) {
    std::uint8_t b = 0;
    if (SerialGetByte(kNetCom, &b)) {
      got.push_back(b);
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  EXPECT_EQ(got, (Bytes{0xFF, 0x66}));

  server.Drop();
  EXPECT_TRUE(server.WaitFor([&] { return SerialDeviceLost(kNetCom); }));
  const SerialFailure f = SerialLastFailure(kNetCom);
  EXPECT_EQ(f.kind, SerialFailureKind::Gone) << Describe(f);
  EXPECT_FALSE(f.text.empty());
  EXPECT_EQ(f.device, server.Url());
}

// ---- Why an open fails ----------------------------------------------------------------------

// A TCP port of 127.0.0.1 that nobody listens on: bound once, then closed.
std::string UnusedUrl() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  std::string url;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  closesocket(s);
  return url;
}

TEST_F(NetworkPortTest, OpenFailuresSayWhy) {
  Rfc2217Server keepsWinsockStarted;  // for UnusedUrl's socket
  const std::string unused = UnusedUrl();
  ASSERT_FALSE(unused.empty());
  const std::string file = MappingFile(kNetCom).string();

  struct Case {
    const char* what;
    std::string mapping;
    sp::FailureKind kind;
    int code;
    std::string device;    // what the failure names
    const char* mentions;  // in the failure's text
  };
  const Case cases[] = {
      // Not the 3 s connect bound: a refusal is said at once, in the system's words (Wine's
      // and Windows' both say "refused").
      {"nobody listens", unused, sp::FailureKind::Refused, WSAECONNREFUSED, unused, "refused"},
      // Other: the user meant a network port, and the reason is in the file, not a device.
      {"no TCP port", "rfc2217://127.0.0.1", sp::FailureKind::Other, 0, file,
       "TCP port is missing"},
      {"not rfc2217", "telnet://127.0.0.1:4001", sp::FailureKind::Other, 0, file, "rfc2217://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapTo(kNetCom, c.mapping);
    const auto start = Clock::now();
    EXPECT_EQ(Open(kNetName), nullptr);
    EXPECT_LT(MsSince(start), 2000) << "said without waiting out a bound";
    const sp::Failure f = sp::LastOpenFailure();
    EXPECT_EQ(f.kind, c.kind) << Describe(f);
    EXPECT_EQ(f.code, c.code) << Describe(f);
    EXPECT_NE(f.text.find(c.mentions), std::string::npos) << f.text;
    EXPECT_EQ(f.device, c.device);
  }

  // Through the library, the port's failure is the open's.
  MapTo(kNetCom, unused);
  EXPECT_FALSE(SerialOpen(kNetCom, kPortBuffered, 4096, 9600, 0, 8, 1));
  const SerialFailure f = SerialLastFailure(kNetCom);
  EXPECT_EQ(f.kind, SerialFailureKind::Refused) << Describe(f);
  EXPECT_EQ(f.code, WSAECONNREFUSED);
  EXPECT_EQ(f.device, unused);
}

// Codes a loopback test cannot provoke (a host that does not resolve, a network that is
// unreachable) mean the same to the user as their POSIX counterparts.
TEST(WinsockFailure, CodesBecomeTheKindsUsersActOn) {
  const struct {
    int code;
    sp::FailureKind kind;
  } cases[] = {
      {WSAECONNREFUSED, sp::FailureKind::Refused},
      {WSAETIMEDOUT, sp::FailureKind::TimedOut},
      {WSAHOST_NOT_FOUND, sp::FailureKind::NotFound},
      {WSANO_DATA, sp::FailureKind::NotFound},
      {WSATRY_AGAIN, sp::FailureKind::NotFound},
      {WSAENETUNREACH, sp::FailureKind::NotFound},
      {WSAEHOSTUNREACH, sp::FailureKind::NotFound},
      {WSAECONNRESET, sp::FailureKind::Gone},
      {WSAECONNABORTED, sp::FailureKind::Gone},
      {WSAEACCES, sp::FailureKind::NoAccess},
      {WSAEMFILE, sp::FailureKind::Other},
  };
  for (const auto& c : cases) {
    const sp::Failure f = sp::win32::FailureOf(static_cast<std::uint32_t>(c.code), "rfc2217://h:1");
    SCOPED_TRACE(Describe(f));
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.device, "rfc2217://h:1");
    EXPECT_FALSE(f.text.empty());
  }
}

}  // namespace

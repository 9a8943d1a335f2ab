// The port map: which names are COM ports, which rfc2217 addresses are usable, and what a COM
// number resolves to with a link, a mapping file or nothing in a private ports folder.
#include "serial/port_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_config_dir.h"

using namespace tavrel::serial;
namespace fs = std::filesystem;
using Kind = tavrel::serial::PortTarget::Kind;

namespace {

// Binary mode keeps "\r\n" exactly as written on every platform. The ASSERT ends only this helper,
// not the calling test, so a failed write shows up as a failure here while the caller carries on.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// ComNumber takes "COM" in any letter case, optionally after one "\\.\" prefix, then a decimal
// number from 1 to 9999 with no leading zero, sign or surrounding space. Anything else, null
// included, gives 0. For example, "COM10000" is past 9999 and "COM01" has a leading zero, so both
// give 0.
TEST(PortMapNames, ComNumber) {
  struct Case {
    const char* name;
    int number;
  };
  // 0 is the expected result for every name that is not a COM port; "COM0" also gives 0.
  const Case cases[] = {
      {"COM1", 1},
      {"COM9", 9},
      {"com3", 3},
      {"Com7", 7},
      {"cOM12", 12},
      {"\\\\.\\COM10", 10},
      {"\\\\.\\com39", 39},
      {"\\\\.\\COM2", 2},
      {"COM10", 10},
      {"COM9999", 9999},
      {"COM10000", 0},
      {"COM99999999999999999999", 0},
      {"COM0", 0},
      {"COM01", 0},
      {"COM", 0},
      {"COM1x", 0},
      {"COM 1", 0},
      {" COM1", 0},
      {"COM1 ", 0},
      {"COM-1", 0},
      {"COM+1", 0},
      {"LPT1", 0},
      {"CON1", 0},
      {"\\\\.\\", 0},
      {"\\\\?\\COM3", 0},
      {"\\\\.\\\\\\.\\COM3", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    // A null name needs a printable label of its own for the trace.
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(tavrel::serial::ComNumber(c.name), c.number);
  }
}

// The scheme is matched in any letter case, an IPv6 host comes back without its brackets, and the
// port must fit 1 to 65535.
TEST(PortMapUrls, GoodAddresses) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"rfc2217://10.0.0.5:4001", "10.0.0.5", 4001},
      {"RFC2217://127.0.0.1:1", "127.0.0.1", 1},
      {"rfc2217://255.255.255.255:65535", "255.255.255.255", 65535},
      {"rfc2217://[::1]:2217", "::1", 2217},
      {"rfc2217://[fe80::a:b:c]:7000", "fe80::a:b:c", 7000},
      {"rfc2217://[1:2:3:4:5:6:7:8]:7000", "1:2:3:4:5:6:7:8", 7000},
      {"rfc2217://[::ffff:192.0.2.1]:7000", "::ffff:192.0.2.1", 7000},
      {"rfc2217://[::]:7000", "::", 7000},
      {"rfc2217://serial-server.example.com:4001", "serial-server.example.com", 4001},
      {"rfc2217://localhost:4001", "localhost", 4001},
      {"rfc2217://a1.b2:9", "a1.b2", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host;
    std::uint16_t port = 0;
    std::string problem;
    // The problem text is printed only when parsing fails, to show why.
    ASSERT_TRUE(tavrel::serial::ParseRfc2217Url(c.url, &host, &port, &problem)) << problem;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// Every rejected address has a problem text that names the part at fault. The host and port must
// be left as they were.
TEST(PortMapUrls, BadAddressesSayWhatIsWrong) {
  struct Case {
    std::string url;
    const char* problemMentions;
  };
  // The longest case is four 63-letter labels joined by three dots, 255 characters, and it is
  // still refused. The NUL case builds its std::string with an explicit length of 17 so the NUL
  // stays inside the text instead of ending it.
  const Case cases[] = {
      {"", "rfc2217://"},
      {"10.0.0.5:4001", "rfc2217://"},
      {"telnet://10.0.0.5:4001", "rfc2217://"},
      {"rfc2217:/10.0.0.5:4001", "rfc2217://"},
      {"rfc2217://:4001", "host"},
      {"rfc2217://[]:4001", "host"},
      {"rfc2217://host", "port is missing"},
      {"rfc2217://host:", "port is missing"},
      {"rfc2217://[::1]", "port is missing"},
      {"rfc2217://host:0", "1 to 65535"},
      {"rfc2217://host:65536", "1 to 65535"},
      {"rfc2217://host:99999999999999999999", "1 to 65535"},
      {"rfc2217://host:04001", "1 to 65535"},
      {"rfc2217://host:40a1", "1 to 65535"},
      {"rfc2217://host:-1", "1 to 65535"},
      {"rfc2217://host:+1", "1 to 65535"},
      {"rfc2217://host:4001 ", "1 to 65535"},
      {"rfc2217://user@host:4001", "user"},
      {"rfc2217://user:pw@host:4001", "user"},
      {"rfc2217://host:4001/", "path"},
      {"rfc2217://host:4001/dev/ttyS0", "path"},
      {"rfc2217://host:4001?baud=9600", "query"},
      {"rfc2217://host:4001#x", "fragment"},
      {"rfc2217://::1:4001", "brackets"},
      {"rfc2217://fe80::1:4001", "brackets"},
      {"rfc2217://[::1:4001", "closing bracket"},
      {"rfc2217://[::1]4001", ":PORT"},
      {"rfc2217://[1:2:3:4:5:6:7:8:9]:1", "IPv6"},
      {"rfc2217://[1:2:3:4:5:6:7]:1", "IPv6"},
      {"rfc2217://[1::2::3]:1", "IPv6"},
      {"rfc2217://[1:2:3:4::5:6:7:8]:1", "IPv6"},
      {"rfc2217://[12345::]:1", "IPv6"},
      {"rfc2217://[::g]:1", "IPv6"},
      {"rfc2217://[:1:2]:1", "IPv6"},
      {"rfc2217://[fe80::1%eth0]:1", "IPv6"},
      {"rfc2217://[10.0.0.5]:1", "IPv6"},
      {"rfc2217://256.1.1.1:1", "IPv4"},
      {"rfc2217://1.2.3:1", "IPv4"},
      {"rfc2217://1.2.3.4.5:1", "IPv4"},
      {"rfc2217://01.2.3.4:1", "IPv4"},
      {"rfc2217://1..2.3:1", "IPv4"},
      {"rfc2217://-host:1", "host name"},
      {"rfc2217://host-:1", "host name"},
      {"rfc2217://ho_st:1", "host name"},
      {"rfc2217://a..b:1", "host name"},
      {"rfc2217://host.:1", "host name"},
      {"rfc2217:// host:1", "host name"},
      {"rfc2217://h\xC3\xA9te:1", "host name"},
      {"rfc2217://" + std::string(64, 'a') + ":1", "host name"},
      {"rfc2217://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
           std::string(63, 'c') + "." + std::string(63, 'd') + ":1",
       "host name"},
      {std::string("rfc2217://ho\0st:1", 17), "host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // These sentinel values show whether a failed parse wrote to its outputs.
    std::string host = "unchanged";
    std::uint16_t port = 7;
    std::string problem;
    EXPECT_FALSE(tavrel::serial::ParseRfc2217Url(c.url, &host, &port, &problem));
    EXPECT_NE(problem.find(c.problemMentions), std::string::npos) << problem;
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(port, 7);
  }
}

// An address with a colon in the host gets brackets, so the result parses back to the same host
// and port.
TEST(PortMapUrls, FormatPutsIpv6InBrackets) {
  EXPECT_EQ(tavrel::serial::FormatRfc2217Url("10.0.0.5", 4001), "rfc2217://10.0.0.5:4001");
  EXPECT_EQ(tavrel::serial::FormatRfc2217Url("::1", 2217), "rfc2217://[::1]:2217");
}

// A private ports folder, with HOME pointing at the same temporary root so that texts shown to
// users abbreviate it to "~".
class PortMapResolve : public ::testing::Test {
 protected:
  // This runs after both members are built, so ports_.root() is ready and the guard is already in
  // place before HOME changes.
  PortMapResolve() { setenv("HOME", ports_.root().c_str(), 1); }

  // This gives the POSIX-style entry for a COM number; for example, Entry(8) is "<ports>/com8". It
  // is also the value expected in a resolved target's source.
  std::string Entry(int number) const { return ports_.ports() + "/com" + std::to_string(number); }

  test_support::EnvGuard home_{"HOME"};
  test_support::PortFolder ports_;
};

// XDG_CONFIG_HOME counts only when it is absolute; a relative value is ignored just like an unset
// one. An empty or unset HOME leaves no folder at all.
TEST_F(PortMapResolve, FolderFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(tavrel::serial::PortsFolder(), ports_.ports());
  // Here a relative XDG_CONFIG_HOME is ignored, so the folder is built from HOME instead.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(tavrel::serial::PortsFolder(), ports_.root() + "/.config/tavrel/ports")
      << "XDG rules: absolute";
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(tavrel::serial::PortsFolder(), ports_.root() + "/.config/tavrel/ports");
  setenv("HOME", "", 1);
  EXPECT_EQ(tavrel::serial::PortsFolder(), "");
  unsetenv("HOME");
  EXPECT_EQ(tavrel::serial::PortsFolder(), "");
  // With no folder, Resolve still answers with the default device, named for the number minus one:
  // COM 2 gives /dev/ttyS1.
  const tavrel::serial::PortTarget fallback = tavrel::serial::Resolve(2);
  EXPECT_EQ(fallback.kind, Kind::Device);
  EXPECT_EQ(fallback.device, "/dev/ttyS1");
  EXPECT_EQ(fallback.source, "default");
}

// A link's target is reported as written, whether or not it exists. A relative target is joined to
// the ports folder, and a link that points at itself names its own path with exists false.
TEST_F(PortMapResolve, LinkNamesTheDeviceEvenWhenItIsMissing) {
  const std::string present = ports_.root() + "/ttyFAKE0";
  WriteFile(present, "");
  const std::string missing = ports_.root() + "/ttyGONE0";
  ports_.Link(3, present);
  ports_.Link(4, missing);
  ports_.Link(5, "ttyREL");  // relative: to the ports folder, as the OS reads it
  WriteFile(ports_.ports() + "/ttyREL", "");
  ports_.Link(6, "com6");  // a loop: it exists as a link but names nothing that opens

  struct Case {
    int number;
    std::string device;
    bool exists;
  };
  // The expected devices are joined paths, not resolved ones. For COM 5 that is "<ports>/ttyREL".
  const Case cases[] = {
      {3, present, true},
      {4, missing, false},
      {5, ports_.ports() + "/ttyREL", true},
      {6, ports_.ports() + "/com6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const tavrel::serial::PortTarget t = tavrel::serial::Resolve(c.number);
    EXPECT_EQ(t.kind, Kind::Device);
    EXPECT_EQ(t.number, c.number);
    EXPECT_EQ(t.device, c.device);
    EXPECT_EQ(t.source, Entry(c.number));
    EXPECT_EQ(t.exists, c.exists);
    EXPECT_TRUE(t.existsChecked);
  }
}

// Trailing CR, LF, spaces and tabs are dropped, and a leading UTF-8 byte-order mark is skipped. A
// network port always counts as existing and has no device path.
TEST_F(PortMapResolve, FileWithAnAddressIsANetworkPort) {
  struct Case {
    const char* content;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"rfc2217://10.0.0.5:4001", "10.0.0.5", 4001},
      {"rfc2217://10.0.0.5:4001\n", "10.0.0.5", 4001},
      {"rfc2217://[::1]:2217\r\n\r\n  \t", "::1", 2217},
      {"\xEF\xBB\xBFrfc2217://serial-server:4001\r\n", "serial-server", 4001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(Entry(7), c.content);
    const tavrel::serial::PortTarget t = tavrel::serial::Resolve(7);
    EXPECT_EQ(t.kind, Kind::Network) << t.problem;
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.tcpPort, c.port);
    EXPECT_EQ(t.source, Entry(7));
    EXPECT_TRUE(t.exists);
    EXPECT_TRUE(t.device.empty());
  }
}

// A bad mapping file gives Invalid rather than falling back to /dev/ttyS7. The problem is a single
// sentence, ending in '.', that names the entry with "~" and echoes none of the file's content.
TEST_F(PortMapResolve, BadFileMakesThePortInvalidWithoutFallingBack) {
  struct Case {
    const char* name;
    std::string content;
    const char* problemMentions;
  };
  const Case cases[] = {
      {"empty", "", "empty"},
      {"blank lines", "\n\r\n \n", "empty"},
      {"no port", "rfc2217://10.0.0.5\n", "TCP port is missing"},
      {"a device path", "/dev/ttyUSB0\n", "does not start with"},
      {"leading blank", " rfc2217://10.0.0.5:4001\n", "does not start with"},
      {"two lines", "rfc2217://10.0.0.5:4001\nrfc2217://10.0.0.6:4001\n", "more than one line"},
      {"too long", "rfc2217://" + std::string(600, 'a') + ":1\n", "too long"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10) +
           std::string(100, '\0'),
       "does not start with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Entry(8), c.content);
    const tavrel::serial::PortTarget t = tavrel::serial::Resolve(8);
    EXPECT_EQ(t.kind, Kind::Invalid);
    EXPECT_EQ(t.source, Entry(8));
    EXPECT_NE(t.problem.find(c.problemMentions), std::string::npos) << t.problem;
    EXPECT_NE(t.problem.find("~/tavrel/ports/com8"), std::string::npos) << t.problem;
    // "one sentence" here means the text ends in a full stop.
    EXPECT_EQ(t.problem.back(), '.') << "one sentence";
    EXPECT_EQ(t.problem.find('\n'), std::string::npos) << "no file content echoed";
  }
}

TEST_F(PortMapResolve, HugeFileIsReadNoFurtherThanItsStart) {
  std::string content = "rfc2217://10.0.0.5:4001\n";
  // 8 << 20 is 8 MiB. The valid first line is followed by a single unbroken run of 'x' with no
  // newline.
  content.resize(8 << 20, 'x');
  WriteFile(Entry(9), content);
  // The answer is "too long" rather than "more than one line", so the length limit is met before
  // the second line is judged.
  const tavrel::serial::PortTarget t = tavrel::serial::Resolve(9);
  EXPECT_EQ(t.kind, Kind::Invalid);
  EXPECT_NE(t.problem.find("too long"), std::string::npos) << t.problem;
}

// A directory in place of an entry is refused. So are numbers outside 1 to kMaxComNumber, and each
// of those has some problem text.
TEST_F(PortMapResolve, OtherEntriesAndNumbersAreInvalid) {
  fs::create_directory(Entry(10));
  const tavrel::serial::PortTarget folder = tavrel::serial::Resolve(10);
  EXPECT_EQ(folder.kind, Kind::Invalid);
  EXPECT_EQ(folder.source, Entry(10));
  EXPECT_NE(folder.problem.find("neither a link"), std::string::npos) << folder.problem;

  // kMaxComNumber + 1 is one past the last number that Resolve maps to a device.
  for (int number : {0, -1, tavrel::serial::kMaxComNumber + 1}) {
    SCOPED_TRACE(number);
    const tavrel::serial::PortTarget t = tavrel::serial::Resolve(number);
    EXPECT_EQ(t.kind, Kind::Invalid);
    EXPECT_FALSE(t.problem.empty());
  }
}

// A FIFO where a mapping file would be: nobody writes to it, so opening it as a file would wait
// for good. The look-up ends at once, with the reason.
TEST_F(PortMapResolve, AFifoNamedComNNeverHoldsTheLookUp) {
  // Both names that Resolve might open are made FIFOs: the POSIX entry and the Windows-style
  // "-rfc2217.txt" entry.
  ASSERT_EQ(mkfifo(Entry(4).c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((ports_.ports() + "/com4-rfc2217.txt").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  tavrel::serial::PortTarget posix, windows;
  // The look-ups run on their own thread, so an open that blocks on a FIFO cannot hang the test
  // itself.
  std::thread lookUp([&] {
    posix = tavrel::serial::Resolve(4);
    windows = tavrel::serial::ResolveIn(4, ports_.ports(), tavrel::serial::PortConvention::Windows);
    done.store(true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whether the look-up was held is recorded before the FIFOs are unblocked below.
  const bool held = !done.load();
  // Let a look-up that waits on a FIFO go, so that the test can end.
  while (!done.load()) {
    // A non-blocking open for writing succeeds only while some reader has the FIFO open, and that
    // releases a reader blocked in open. With no reader it fails, so the loop simply tries again.
    for (const std::string& fifo : {Entry(4), ports_.ports() + "/com4-rfc2217.txt"}) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lookUp.join();
  EXPECT_FALSE(held) << "the look-up waited on the FIFO";
  EXPECT_EQ(posix.kind, Kind::Invalid);
  EXPECT_NE(posix.problem.find("neither a link to a device nor a file"), std::string::npos)
      << posix.problem;
  EXPECT_EQ(windows.kind, Kind::Invalid);
  EXPECT_NE(windows.problem.find("is not a file"), std::string::npos) << windows.problem;
}

// The mapping file is replaced by a FIFO, and back, again and again, while ports are looked up:
// whatever the entry is at the moment it is opened, the look-up ends at once and says what it
// found. (A look-up that checks the entry's type and then opens it by name would sooner or later
// open the FIFO and wait there for good.)
TEST_F(PortMapResolve, AFileSwappedForAFifoNeverHoldsTheLookUp) {
  // The FIFO and the file live outside the ports folder. Only the hard links renamed over com4
  // ever appear as the entry.
  const std::string fifo = ports_.root() + "/fifo";
  const std::string file = ports_.root() + "/file";
  const std::string next = ports_.root() + "/next";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(file, "rfc2217://127.0.0.1:4001\n");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      for (const std::string* source : {&fifo, &file}) {
        unlink(next.c_str());
        // rename swaps the entry in one step, so after the first swap a look-up finds either the
        // FIFO or the file. Linking to "next" first is what makes that rename possible.
        if (link(source->c_str(), next.c_str()) == 0) rename(next.c_str(), Entry(4).c_str());
      }
    }
  });
  // 3000 look-ups give the swapper enough chances to leave the FIFO in place at the moment an
  // entry is opened.
  constexpr int kLookUps = 3000;
  std::atomic<int> done{0};
  std::atomic<int> networks{0};
  std::atomic<int> others{0};
  // Only the look-up thread writes this, and it is read only after that thread is joined.
  std::string unexpected;
  std::thread lookUps([&] {
    for (int i = 0; i < kLookUps; ++i) {
      const tavrel::serial::PortTarget t = tavrel::serial::Resolve(4);
      if (t.kind == Kind::Network) {
        networks.fetch_add(1);
      } else if (t.problem.find("neither a link to a device nor a file") != std::string::npos) {
        others.fetch_add(1);
      } else if (unexpected.empty()) {
        unexpected = t.problem;
      }
      done.fetch_add(1);
    }
  });
  // Progress keeps the deadline away; a look-up held for 2 s is not going anywhere.
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline moves forward 2 s each time progress is seen, but never past the 60 s cap.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int seen = 0;
  while (done.load() < kLookUps && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done.load() != seen) {
      seen = done.load();
      until = std::min(cap, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    }
  }
  // Whether a look-up was held is decided before the swapper stops and the FIFO is unblocked.
  const bool held = done.load() < kLookUps;
  stop.store(true);
  swapper.join();
  // Writers opened on the FIFO's own path release a look-up blocked on the hard link to it,
  // because both names refer to the same FIFO.
  while (done.load() < kLookUps) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  lookUps.join();
  EXPECT_FALSE(held) << "a look-up waited on the FIFO after " << seen << " look-ups";
  EXPECT_TRUE(unexpected.empty()) << unexpected;
  // Both counts must be above zero, which shows that look-ups met the entry both as a file and as
  // a FIFO.
  EXPECT_GT(networks.load(), 0);
  EXPECT_GT(others.load(), 0);
}

// With an empty folder, COM n falls back to /dev/ttyS(n-1), with the source "default".
TEST_F(PortMapResolve, NothingInTheFolderFallsBackToTheSerialDevice) {
  const tavrel::serial::PortTarget first = tavrel::serial::Resolve(1);
  EXPECT_EQ(first.kind, Kind::Device);
  EXPECT_EQ(first.device, "/dev/ttyS0");
  EXPECT_EQ(first.source, "default");
  // exists follows whatever this machine really has at /dev/ttyS0.
  EXPECT_EQ(first.exists, fs::exists("/dev/ttyS0"));
  EXPECT_TRUE(first.existsChecked);

  // kMaxComNumber maps to /dev/ttyS9998, so it is 9999.
  const tavrel::serial::PortTarget last = tavrel::serial::Resolve(tavrel::serial::kMaxComNumber);
  EXPECT_EQ(last.device, "/dev/ttyS9998");
  EXPECT_FALSE(last.exists);
}

// Describe gives a device its link source abbreviated with "~", adds "no such device" when the
// target is missing, and shows a network port only as its address. An invalid port shows "not
// usable: " followed by the problem.
TEST_F(PortMapResolve, DescribeIsOneLineForUsers) {
  ports_.Link(3, "/dev/null");
  ports_.Link(4, "/dev/ttyGONE0");
  WriteFile(Entry(5), "rfc2217://10.0.0.5:4001\n");
  WriteFile(Entry(6), "rfc2217://[::1]:2217\n");
  WriteFile(Entry(7), "rfc2217://10.0.0.5\n");
  struct Case {
    int number;
    std::string text;
  };
  // The fallback for 9999 names no source, only the missing device.
  const Case cases[] = {
      {3, "COM 3 → /dev/null (link ~/tavrel/ports/com3)"},
      {4, "COM 4 → /dev/ttyGONE0 (link ~/tavrel/ports/com4; no such device)"},
      {5, "COM 5 → rfc2217://10.0.0.5:4001"},
      {6, "COM 6 → rfc2217://[::1]:2217"},
      {7,
       "COM 7 → not usable: The file ~/tavrel/ports/com7 does not hold a usable "
       "rfc2217://HOST:PORT: the TCP port is missing."},
      {9999, "COM 9999 → /dev/ttyS9998 (no such device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(tavrel::serial::Resolve(c.number).Describe(), c.text);
  }
}

// On Windows the folder comes from APPDATA, and an unset APPDATA leaves no folder.
TEST_F(PortMapResolve, WindowsRulesUseAppDataAndTheDeviceNamespace) {
  test_support::EnvGuard appData("APPDATA");
  unsetenv("APPDATA");
  EXPECT_EQ(tavrel::serial::PortsFolder(tavrel::serial::PortConvention::Windows), "");
  setenv("APPDATA", ports_.root().c_str(), 1);
  const std::string folder = tavrel::serial::PortsFolder(tavrel::serial::PortConvention::Windows);
  // The paths are compared as fs::path, so a difference in separator style does not fail the
  // check.
  EXPECT_EQ(fs::path(folder), fs::path(ports_.root()) / "tavrel" / "ports");

  // Windows keeps the names com1 to com9 for itself: its entries carry a suffix. A POSIX-style
  // entry there means nothing.
  auto entry = [&](int n) { return ports_.ports() + "/com" + std::to_string(n) + "-rfc2217.txt"; };
  WriteFile(entry(4), "rfc2217://10.0.0.5:4001\r\n");
  WriteFile(entry(5), "COM5\r\n");
  WriteFile(Entry(6), "rfc2217://10.0.0.6:4001\r\n");
  struct Case {
    int number;
    Kind kind;
    std::string device;
  };
  // COM 6 has only a POSIX-style entry. That entry is ignored, so COM 6 falls back to the device
  // namespace just as COM 12 does.
  const Case cases[] = {
      {4, Kind::Network, ""},
      {5, Kind::Invalid, ""},  // a file that is there says the user meant a network port
      {6, Kind::Device, "\\\\.\\COM6"},
      {12, Kind::Device, "\\\\.\\COM12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const tavrel::serial::PortTarget t =
        tavrel::serial::ResolveIn(c.number, folder, tavrel::serial::PortConvention::Windows);
    EXPECT_EQ(t.kind, c.kind) << t.problem;
    EXPECT_EQ(t.device, c.device);
  }
  const tavrel::serial::PortTarget device =
      tavrel::serial::ResolveIn(12, folder, tavrel::serial::PortConvention::Windows);
  // Windows device targets are never checked for existence, and Describe then adds no "no such
  // device".
  EXPECT_FALSE(device.existsChecked) << "only opening tells whether a COM device is there";
  EXPECT_EQ(device.Describe(), "COM 12 → \\\\.\\COM12");
}

// An override takes precedence over the link for that one number only. The source given with it
// appears in Describe.
TEST_F(PortMapResolve, OverrideWinsOverTheFolderUntilCleared) {
  ports_.Link(3, "/dev/null");
  tavrel::serial::PortTarget given;
  given.kind = Kind::Device;
  given.device = "/dev/ttyACM7";
  given.source = "--device";
  tavrel::serial::SetPortOverride(3, given);
  const tavrel::serial::PortTarget t = tavrel::serial::Resolve(3);
  EXPECT_EQ(t.kind, Kind::Device);
  EXPECT_EQ(t.number, 3);
  EXPECT_EQ(t.device, "/dev/ttyACM7");
  EXPECT_TRUE(t.overridden);
  EXPECT_EQ(t.Describe(), "COM 3 → /dev/ttyACM7 (--device)");
  EXPECT_EQ(tavrel::serial::Resolve(4).kind, Kind::Device) << "other numbers are left alone";
  EXPECT_FALSE(tavrel::serial::Resolve(4).overridden);

  tavrel::serial::PortTarget network;
  network.kind = Kind::Network;
  network.host = "::1";
  network.tcpPort = 2217;
  // This override has no source of its own, and it is reported as coming from "override".
  tavrel::serial::SetPortOverride(3, network);  // a second override replaces the first
  EXPECT_EQ(tavrel::serial::Resolve(3).kind, Kind::Network);
  EXPECT_EQ(tavrel::serial::Resolve(3).source, "override");

  // Once the override is cleared, the link in the folder is found again.
  tavrel::serial::ClearPortOverride(3);
  EXPECT_EQ(tavrel::serial::Resolve(3).device, "/dev/null");
  EXPECT_EQ(tavrel::serial::Resolve(3).source, Entry(3));
  tavrel::serial::ClearPortOverride(3);  // clearing what is not set is harmless
}

// Set and cleared on one thread while others resolve: each answer is whole, the override's or
// the folder's (ThreadSanitizer checks the sharing).
TEST_F(PortMapResolve, OverrideIsSafeAcrossThreads) {
  // The link gives each reader a folder answer, /dev/null, that can be told apart from the
  // override's device.
  ports_.Link(6, "/dev/null");
  tavrel::serial::PortTarget given;
  given.kind = Kind::Device;
  given.device = "/dev/ttyACM0";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const tavrel::serial::PortTarget t = tavrel::serial::Resolve(6);
        // A result is torn when its device does not match its overridden flag.
        if (t.device != (t.overridden ? "/dev/ttyACM0" : "/dev/null")) ++torn;
      }
    });
  }
  // Each set is followed by a clear, so readers see the state change 400 times while they resolve.
  for (int i = 0; i < 200; ++i) {
    tavrel::serial::SetPortOverride(6, given);
    tavrel::serial::ClearPortOverride(6);
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace

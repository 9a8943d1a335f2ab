// The file of remembered settings, on a real file system in a temporary folder: what it keeps,
// what it makes of a damaged file, and writers that come at once.
#include "detector/remembered_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/file_lock.h"
#include "tests/support/temp_config_dir.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#endif

using namespace tavrel::detector;

namespace fs = std::filesystem;

namespace {

bool Same(const LineSettings& a, const LineSettings& b) {
  return a.BaudIndex == b.BaudIndex && a.ParityIndex == b.ParityIndex &&
         a.DataBitsIndex == b.DataBitsIndex && a.StopBitsIndex == b.StopBitsIndex;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class RememberedSettingsTest : public ::testing::Test {
 protected:
  test_support::TempConfigDir config;  // XDG_CONFIG_HOME for the test
  fs::path Path() const { return fs::path(RememberedSettings::DefaultPath()); }
};

TEST_F(RememberedSettingsTest, LivesBesideThePortsFolder) {
  const fs::path path = Path();
  EXPECT_EQ(path.filename(), "remembered-settings");
  EXPECT_EQ(path.parent_path(), fs::path(config.path()) / "tavrel");
}

struct KeptCase {
  const char* name;
  std::string port;
  LineSettings settings;
  const char* line;  // as the file holds it
};

class KeptSettings : public RememberedSettingsTest,
                     public ::testing::WithParamInterface<KeptCase> {};

// Written, read back, and kept one readable line per port.
TEST_P(KeptSettings, AreReadBackAsWritten) {
  const KeptCase& c = GetParam();
  const RememberedSettings memory(Path().string());
  std::string note = "stale";
  ASSERT_TRUE(memory.Remember(c.port, c.settings, &note)) << note;
  EXPECT_EQ(note, "");
  const auto recalled = memory.Recall(c.port, &note);
  ASSERT_TRUE(recalled.has_value());
  EXPECT_TRUE(Same(*recalled, c.settings));
  EXPECT_EQ(note, "");
  EXPECT_NE(ReadAll(Path()).find(std::string("\n") + c.line + "\n"), std::string::npos)
      << ReadAll(Path());
  EXPECT_FALSE(memory.Recall("COM19").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, KeptSettings,
    ::testing::Values(KeptCase{"Com3At9600", "COM3", {6, 0, 0, 0}, "9600 None 8 1 COM3"},
                      KeptCase{"Com20At110Even2", "COM20", {0, 2, 0, 1}, "110 Even 8 2 COM20"},
                      KeptCase{"DevicePathWithSpaces",
                               "/dev/serial/by-id/usb my adapter",
                               {4, 1, 0, 0},
                               "2400 Odd 8 1 /dev/serial/by-id/usb my adapter"}),
    [](const ::testing::TestParamInfo<KeptCase>& param) { return std::string(param.param.name); });

TEST_F(RememberedSettingsTest, ANewerRunReplacesAPortsEntryAndForgetDropsOnlyIt) {
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  ASSERT_TRUE(memory.Remember("COM2", {8, 2, 0, 0}));
  ASSERT_TRUE(memory.Remember("COM1", {3, 1, 0, 1}));
  EXPECT_TRUE(Same(*memory.Recall("COM1"), {3, 1, 0, 1}));
  EXPECT_TRUE(Same(*memory.Recall("COM2"), {8, 2, 0, 0}));
  ASSERT_TRUE(memory.Forget("COM1"));
  EXPECT_FALSE(memory.Recall("COM1").has_value());
  EXPECT_TRUE(Same(*memory.Recall("COM2"), {8, 2, 0, 0}));
  // Forgetting what is not kept is no failure.
  EXPECT_TRUE(memory.Forget("COM7"));
}

TEST_F(RememberedSettingsTest, AMissingFileMeansNothingRememberedWithoutANote) {
  const RememberedSettings memory(Path().string());
  std::string note = "stale";
  EXPECT_FALSE(memory.Recall("COM1", &note).has_value());
  EXPECT_EQ(note, "");
  EXPECT_FALSE(fs::exists(Path()));
}

// A damaged file costs only its damaged lines: each is ignored with a note, the good ones are
// used, and the next write leaves a clean file.
TEST_F(RememberedSettingsTest, GarbledLinesAreIgnoredWithANote) {
  fs::create_directories(Path().parent_path());
  WriteAll(Path(),
           "# comment\n"
           "9600 None 8 1 COM1\n"
           "\x01\xff garbage\n"
           "9601 None 8 1 COM2\n"    // no such rate
           "9600 Nope 8 1 COM3\n"    // no such parity
           "9600 None 8 1\n"         // no port
           "4800 Even 8 2 COM4\r\n"  // written on Windows
           "1200 Odd 8");            // cut short by a crash
  const RememberedSettings memory(Path().string());
  std::string note;
  const auto com1 = memory.Recall("COM1", &note);
  ASSERT_TRUE(com1.has_value());
  EXPECT_TRUE(Same(*com1, {6, 0, 0, 0}));
  EXPECT_NE(note.find("5 unreadable line(s) ignored"), std::string::npos) << note;
  EXPECT_TRUE(Same(*memory.Recall("COM4"), {5, 2, 0, 1}));
  for (const char* port : {"COM2", "COM3"}) EXPECT_FALSE(memory.Recall(port).has_value());

  ASSERT_TRUE(memory.Remember("COM5", {7, 0, 0, 0}));
  EXPECT_TRUE(memory.Recall("COM1", &note).has_value());
  EXPECT_EQ(note, "");
}

// A line whose port name no writer could have kept (a control character in it, a leading space
// or '#') is unreadable, and another port's update neither keeps it nor turns it into an entry:
// "COM7\r\r" written back as "COM7\r" would read as COM7, at settings no scan found for it.
TEST_F(RememberedSettingsTest, PortNamesNoWriterKeepsAreUnreadableAndStaySo) {
  fs::create_directories(Path().parent_path());
  WriteAll(Path(),
           "9600 None 8 1 COM7\r\r\n"
           "2400 Even 8 1  COM8\n"
           "4800 Odd 8 2 #COM9\n"
           "19200 None 8 1 COM\x1b[2J\n"
           "1200 None 8 1 COM1\n");
  const RememberedSettings memory(Path().string());
  std::string note;
  ASSERT_TRUE(memory.Recall("COM1", &note).has_value());
  EXPECT_NE(note.find("4 unreadable line(s) ignored"), std::string::npos) << note;
  for (const char* port : {"COM7\r", " COM8", "#COM9", "COM\x1b[2J"})
    EXPECT_FALSE(memory.Recall(port).has_value()) << port;

  ASSERT_TRUE(memory.Remember("COM5", {7, 0, 0, 0}, &note)) << note;
  for (const char* port : {"COM7", "COM7\r", "COM8", " COM8", "#COM9"})
    EXPECT_FALSE(memory.Recall(port).has_value()) << port;
  EXPECT_TRUE(Same(*memory.Recall("COM1", &note), {3, 0, 0, 0}));
  EXPECT_EQ(note, "");
  EXPECT_EQ(ReadAll(Path()).find('\r'), std::string::npos);
}

TEST_F(RememberedSettingsTest, ABinaryFileIsNoReasonToFail) {
  fs::create_directories(Path().parent_path());
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37) & 0xFF);
  WriteAll(Path(), junk);
  const RememberedSettings memory(Path().string());
  std::string note;
  EXPECT_FALSE(memory.Recall("COM1", &note).has_value());
  EXPECT_NE(note, "");
  EXPECT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}, &note)) << note;
  EXPECT_TRUE(memory.Recall("COM1").has_value());
}

// A file that is no file (here a folder) cannot be read: a note, no settings, no crash.
TEST_F(RememberedSettingsTest, AnUnreadableFileGivesANote) {
  fs::create_directories(Path());
  const RememberedSettings memory(Path().string());
  std::string note;
  EXPECT_FALSE(memory.Recall("COM1", &note).has_value());
  EXPECT_NE(note, "");
  EXPECT_FALSE(memory.Remember("COM1", {6, 0, 0, 0}, &note));
  EXPECT_NE(note, "");
}

// Writes that cannot happen fail with a note and change nothing: a configuration folder that is
// a file, and (for a user the permissions bind) a read-only folder.
TEST_F(RememberedSettingsTest, AFolderThatCannotBeWrittenFailsWithANoteAndKeepsTheFile) {
  const fs::path blocked = fs::path(config.path()) / "not-a-folder";
  WriteAll(blocked, "x");
  const RememberedSettings nowhere((blocked / "remembered-settings").string());
  std::string note;
  EXPECT_FALSE(nowhere.Remember("COM1", {6, 0, 0, 0}, &note));
  EXPECT_NE(note, "");
  EXPECT_FALSE(nowhere.Recall("COM1").has_value());

#ifndef _WIN32
  if (::geteuid() == 0) return;  // root writes into read-only folders
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  const std::string before = ReadAll(Path());
  fs::permissions(Path().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(memory.Remember("COM2", {7, 0, 0, 0}, &note));
  EXPECT_NE(note, "");
  fs::permissions(Path().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(ReadAll(Path()), before);
#endif
}

TEST_F(RememberedSettingsTest, NoConfigurationFolderMeansNothingKept) {
  const RememberedSettings nowhere("");
  std::string note;
  EXPECT_FALSE(nowhere.Remember("COM1", {6, 0, 0, 0}, &note));
  EXPECT_NE(note, "");
  EXPECT_FALSE(nowhere.Recall("COM1").has_value());
}

TEST_F(RememberedSettingsTest, PortNamesThatCannotBeOneLineAndBadSettingsAreRefused) {
  const RememberedSettings memory(Path().string());
  for (const std::string& port : {std::string(), std::string("COM1\nCOM2"), std::string("# x")})
    EXPECT_FALSE(memory.Remember(port, {6, 0, 0, 0}));
  EXPECT_FALSE(memory.Remember("COM1", kNothingFound));
  EXPECT_FALSE(memory.Remember("COM1", {6, 3, 0, 0}));
  EXPECT_FALSE(fs::exists(Path()));
}

// Two programs writing at once (here two threads, which take the same lock through the file
// system) keep each other's ports: every one of them is there at the end.
TEST_F(RememberedSettingsTest, TwoWritersAtOnceLoseNothing) {
  const RememberedSettings memory(Path().string());
  constexpr int kEach = 40;
  auto writer = [&memory](const char* prefix, LineSettings settings) {
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(memory.Remember(prefix + std::to_string(i), settings));
  };
  std::thread a(writer, "/dev/a", LineSettings{6, 0, 0, 0});
  std::thread b(writer, "/dev/b", LineSettings{2, 1, 0, 1});
  a.join();
  b.join();
  for (int i = 0; i < kEach; ++i) {
    const auto fromA = memory.Recall("/dev/a" + std::to_string(i));
    const auto fromB = memory.Recall("/dev/b" + std::to_string(i));
    ASSERT_TRUE(fromA.has_value()) << i;
    ASSERT_TRUE(fromB.has_value()) << i;
    EXPECT_TRUE(Same(*fromA, {6, 0, 0, 0}));
    EXPECT_TRUE(Same(*fromB, {2, 1, 0, 1}));
  }
  // Nothing left behind but the lock file, which stays: no half-written file.
  for (const auto& entry : fs::directory_iterator(Path().parent_path())) {
    EXPECT_TRUE(entry.path() == Path() || entry.path() == Path().string() + ".lock" ||
                entry.path().filename() == "ports")
        << entry.path();
  }
}

// What a crashed writer of an earlier version left (its lock folder, however fresh) and a
// half-written new file stop nobody, and the half-written file is never read.
TEST_F(RememberedSettingsTest, ACrashedWritersLeftoversStopNobody) {
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  const fs::path lock = Path().string() + ".lock";
  fs::remove(lock);
  fs::create_directory(lock);
  WriteAll(Path().string() + ".new-dead", "9600 Odd");

  EXPECT_TRUE(Same(*memory.Recall("COM1"), {6, 0, 0, 0}));
  std::string note;
  EXPECT_TRUE(memory.Remember("COM2", {7, 0, 0, 0}, &note)) << note;
  EXPECT_TRUE(Same(*memory.Recall("COM2"), {7, 0, 0, 0}));
  EXPECT_TRUE(fs::is_regular_file(lock));
}

// A writer that holds the lock is waited for, never overtaken: the next writer writes once it
// has let go, and gives up with a note (writing nothing) while it still holds it, however long.
TEST_F(RememberedSettingsTest, AHeldLockIsWaitedForAndNeverTakenOver) {
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  const fs::path lock = Path().string() + ".lock";
  {
    auto holder =
        std::make_unique<tavrel::serial::platform::FileLock>(lock, std::chrono::seconds(1));
    ASSERT_TRUE(holder->Held()) << holder->Error();
    std::thread release([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(memory.Remember("COM2", {7, 0, 0, 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    release.join();
  }
  const std::string before = ReadAll(Path());
  const tavrel::serial::platform::FileLock holder(lock, std::chrono::seconds(1));
  ASSERT_TRUE(holder.Held()) << holder.Error();
  std::string note;
  EXPECT_FALSE(memory.Remember("COM3", {8, 0, 0, 0}, &note));
  EXPECT_NE(note.find("another program is still writing it"), std::string::npos) << note;
  EXPECT_EQ(ReadAll(Path()), before);
}

#ifndef _WIN32

// Two processes write at once, and one is killed (SIGKILL) at a moment of chance, most likely
// while it holds the lock, since a write spends nearly all its time there. The OS lets go of a
// dead process's lock: the survivor's writes go on at once, and every write that either of them
// finished is in the file at the end.
TEST_F(RememberedSettingsTest, AWriterKilledWhileHoldingTheLockStopsNobody) {
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  std::vector<std::string> finished;  // ports whose write returned true
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      // Writes until killed; each finished write is told through the pipe, a byte per write.
      for (unsigned i = 0;; ++i) {
        if (memory.Remember("/dev/killed" + std::to_string(round) + "-" + std::to_string(i),
                            {2, 1, 0, 1})) {
          const char done = 1;
          if (write(pipeEnds[1], &done, 1) != 1) _exit(1);
        }
      }
    }
    close(pipeEnds[1]);
    // Let it get going, writing beside it meanwhile, then kill it mid-write.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(40 + round * 15);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      const std::string port = "/dev/survivor" + std::to_string(round) + "-" + std::to_string(i);
      if (memory.Remember(port, {7, 0, 0, 0})) finished.push_back(port);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    char done;
    int told = 0;
    while (read(pipeEnds[0], &done, 1) == 1) ++told;
    close(pipeEnds[0]);
    for (int i = 0; i < told; ++i) {
      finished.push_back("/dev/killed" + std::to_string(round) + "-" + std::to_string(i));
    }
    // The next write goes ahead at once, whatever the dead writer held.
    const auto start = std::chrono::steady_clock::now();
    std::string note;
    const std::string port = "/dev/after" + std::to_string(round);
    EXPECT_TRUE(memory.Remember(port, {8, 2, 0, 0}, &note)) << "round " << round << ": " << note;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << round;
    finished.push_back(port);
  }
  std::string note;
  for (const std::string& port : finished) {
    EXPECT_TRUE(memory.Recall(port, &note).has_value()) << port << " was lost";
  }
  EXPECT_EQ(note, "");
}

// --- Something other than a small file in the file's place. ------------------------------------

// What a child process reports of its calls on the file: their notes, whether the last write
// went through, and how far its peak memory grew meanwhile.
struct BoundedResult {
  bool finished = false;  // it ended by itself within the time allowed
  std::string notes;
  long peakGrowthKiB = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs body in a child process with a time limit, and, outside the sanitizer builds (whose
// shadow memory needs the address space), an address-space limit, so that a read that never
// ends or never stops growing ends the child, not the machine. body returns the text to report.
BoundedResult RunBounded(const std::function<std::string()>& body) {
  BoundedResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    close(pipeEnds[0]);
    if (!kSanitized) {
      const rlimit limit{2048ul << 20, 2048ul << 20};
      setrlimit(RLIMIT_AS, &limit);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::string text = body();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const std::string report = std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + text;
    if (write(pipeEnds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string report;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd readable{pipeEnds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::size_t end = report.find('\n');
  if (!result.finished || end == std::string::npos) return result;
  result.peakGrowthKiB = std::stol(report.substr(0, end));
  result.notes = report.substr(end + 1);
  return result;
}

enum class Squatter { Fifo, Device, HugeFile, LinkToFile, LinkToDevice };

struct SquatterCase {
  const char* name;
  Squatter squatter;
  const char* recallNote;  // part of the note a read gives
  bool replaced;           // a write replaces it with a file of remembered settings
};

void PrintTo(const SquatterCase& c, std::ostream* out) { *out << c.name; }

class SomethingElseInThePlace : public RememberedSettingsTest,
                                public ::testing::WithParamInterface<SquatterCase> {};

// A read and a write each end at once with a note, in little memory. A file too large to be
// ours is replaced like any unreadable file; a FIFO, a device or a link is left as it is, and
// the file the link names is neither read nor changed.
TEST_P(SomethingElseInThePlace, GivesANoteAtOnceInLittleMemory) {
  const SquatterCase& c = GetParam();
  fs::create_directories(Path().parent_path());
  const std::string path = Path().string();
  const fs::path linked = fs::path(config.path()) / "elsewhere";
  WriteAll(linked, "9600 None 8 1 COM1\n");
  switch (c.squatter) {
    case Squatter::Fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      break;
    case Squatter::Device:
      // The same device as /dev/zero, which never ends; making one needs root.
      if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) {
        GTEST_SKIP() << "mknod needs root here: " << std::strerror(errno);
      }
      break;
    case Squatter::HugeFile: {
      // 300 MB without a line end, sparse: no disk is spent on it.
      std::ofstream out(path, std::ios::binary);
      out.seekp(300l << 20);
      out.put('x');
      break;
    }
    case Squatter::LinkToFile:
      fs::create_symlink(linked, path);
      break;
    case Squatter::LinkToDevice:
      fs::create_symlink("/dev/zero", path);
      break;
  }
  const fs::file_type typeBefore = fs::symlink_status(path).type();

  const RememberedSettings memory(path);
  const BoundedResult run = RunBounded([&memory] {
    std::string recallNote, rememberNote;
    const bool recalled = memory.Recall("COM1", &recallNote).has_value();
    const bool remembered = memory.Remember("COM2", {7, 0, 0, 0}, &rememberNote);
    return std::string(recalled ? "recalled" : "not recalled") + "\n" + recallNote + "\n" +
           (remembered ? "remembered" : "not remembered") + "\n" + rememberNote + "\n";
  });

  ASSERT_TRUE(run.finished) << "the calls did not end by themselves within 30 s";
  const std::vector<std::string> lines = [&run] {
    std::vector<std::string> out;
    std::istringstream in(run.notes);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << run.notes;
  EXPECT_EQ(lines[0], "not recalled");
  EXPECT_NE(lines[1].find(path + ": " + c.recallNote), std::string::npos) << lines[1];
  // Generous: the file itself is read in at most 256 KiB.
  EXPECT_LT(run.peakGrowthKiB, 64 * 1024) << "peak memory grew by " << run.peakGrowthKiB << " KiB";
  if (c.replaced) {
    EXPECT_EQ(lines[2], "remembered") << lines[3];
    EXPECT_TRUE(Same(*memory.Recall("COM2"), {7, 0, 0, 0}));
    EXPECT_LT(fs::file_size(path), 1000u);
  } else {
    EXPECT_EQ(lines[2], "not remembered");
    EXPECT_EQ(lines[3], lines[1]);
    EXPECT_EQ(fs::symlink_status(path).type(), typeBefore);
    EXPECT_EQ(ReadAll(linked), "9600 None 8 1 COM1\n");
    EXPECT_FALSE(fs::exists(path + ".lock"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Squatters, SomethingElseInThePlace,
    ::testing::Values(
        SquatterCase{"Fifo", Squatter::Fifo, "not a regular file (a FIFO or a device)", false},
        SquatterCase{"Device", Squatter::Device, "not a regular file (a FIFO or a device)", false},
        SquatterCase{"HugeFileWithoutALineEnd", Squatter::HugeFile,
                     "larger than 256 KiB, so not read", true},
        SquatterCase{"LinkToAFile", Squatter::LinkToFile,
                     "a symbolic link, which is neither followed nor replaced", false},
        SquatterCase{"LinkToADevice", Squatter::LinkToDevice,
                     "a symbolic link, which is neither followed nor replaced", false}),
    [](const ::testing::TestParamInfo<SquatterCase>& param) {
      return std::string(param.param.name);
    });

#endif  // _WIN32

// The plan of a run and what is kept after it.
TEST_F(RememberedSettingsTest, PlansStartWithWhatWasKeptAndKeepWhatAnswered) {
  const RememberedSettings memory(Path().string());
  Outcome detected;
  detected.kind = OutcomeKind::Detected;
  detected.found = {4, 2, 0, 0};
  ASSERT_TRUE(RememberOutcome(memory, "COM3", detected));
  EXPECT_TRUE(Same(PlanForPort(ScanKind::Quick, memory, "COM3").order.front(), {4, 2, 0, 0}));
  EXPECT_TRUE(Same(PlanForPort(ScanKind::Full, memory, "COM3").order.front(), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(PlanForPort(ScanKind::Quick, memory, "COM4").order.front(), {6, 0, 0, 0}));

  Outcome confirmed = detected;
  confirmed.kind = OutcomeKind::SetConfirmed;
  confirmed.chosen = {7, 2, 0, 0};
  ASSERT_TRUE(RememberOutcome(memory, "COM3", confirmed));
  EXPECT_TRUE(Same(*memory.Recall("COM3"), {7, 2, 0, 0}));

  // Runs the receiver did not answer leave what is kept alone.
  for (OutcomeKind kind : {OutcomeKind::NotFound, OutcomeKind::SetNotConfirmed,
                           OutcomeKind::PortLost, OutcomeKind::Cancelled}) {
    Outcome failed = confirmed;
    failed.kind = kind;
    EXPECT_TRUE(RememberOutcome(memory, "COM3", failed));
    EXPECT_TRUE(Same(*memory.Recall("COM3"), {7, 2, 0, 0}));
  }
}

}  // namespace

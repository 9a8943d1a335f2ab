// The file of remembered settings, on a real file system in a temporary folder: what it keeps,
// what it makes of a damaged file, and writers that come at once.
#include "detector/remembered_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_config_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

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
  // Nothing left behind: no lock, no half-written file.
  for (const auto& entry : fs::directory_iterator(Path().parent_path()))
    EXPECT_TRUE(entry.path() == Path() || entry.path().filename() == "ports") << entry.path();
}

// A writer that crashed holding the lock, or part-way through its new file, stops nobody: an
// old lock is taken over, and a half-written new file is never read.
TEST_F(RememberedSettingsTest, ACrashedWritersLeftoversStopNobody) {
  const RememberedSettings memory(Path().string());
  ASSERT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  const fs::path lock = Path().string() + ".lock";
  fs::create_directory(lock);
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  WriteAll(Path().string() + ".new-dead", "9600 Odd");

  EXPECT_TRUE(Same(*memory.Recall("COM1"), {6, 0, 0, 0}));
  EXPECT_TRUE(memory.Remember("COM2", {7, 0, 0, 0}));
  EXPECT_TRUE(Same(*memory.Recall("COM2"), {7, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(lock));
}

// A lock that is fresh is someone writing now: the writer waits for it instead of writing over.
TEST_F(RememberedSettingsTest, AFreshLockIsWaitedFor) {
  const RememberedSettings memory(Path().string());
  const fs::path lock = Path().string() + ".lock";
  fs::create_directories(lock);
  std::thread release([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(lock);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(memory.Remember("COM1", {6, 0, 0, 0}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  release.join();
}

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

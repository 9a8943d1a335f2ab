// The windows' choices file: both front ends read and write it in the same INI format.
#include "present/window_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrel::present::window_options::IniValue;
using tavrel::present::window_options::WithIniValue;

// Lines may end in CRLF and carry spaces around the key and the value, which IniValue trims. A key
// is looked up only between its section header and the next one.
TEST(WindowOptions, ReadsAKeyOnlyInItsOwnSection) {
  const std::string text =
      "[General]\nquick=true\n\n[scan]\r\n  quick = false \r\nother=1\n[more]\nquick=true\n";
  EXPECT_EQ(IniValue(text, "scan", "quick"), "false");
  EXPECT_EQ(IniValue(text, "scan", "other"), "1");
  EXPECT_EQ(IniValue(text, "General", "quick"), "true");
  EXPECT_EQ(IniValue(text, "scan", "missing"), std::nullopt);
  EXPECT_EQ(IniValue("", "scan", "quick"), std::nullopt);
  // A key that only begins like the one asked for is another key.
  EXPECT_EQ(IniValue("[scan]\nquickly=true\n", "scan", "quick"), std::nullopt);
}

// Each case writes quick=true into section scan and gives the whole expected text, so any change
// to another line fails the check.
TEST(WindowOptions, WritesAKeyAndKeepsEveryOtherLine) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"new file", "", "[scan]\nquick=true\n"},
      {"replaced in place", "[scan]\nquick=false\nother=1\n", "[scan]\nquick=true\nother=1\n"},
      {"added to its section", "[scan]\nother=1\n\n[more]\nx=2\n",
       "[scan]\nother=1\nquick=true\n\n[more]\nx=2\n"},
      {"new section at the end", "[General]\nx=2\n", "[General]\nx=2\n\n[scan]\nquick=true\n"},
      {"the same key elsewhere untouched", "[more]\nquick=false\n",
       "[more]\nquick=false\n\n[scan]\nquick=true\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithIniValue(c.before, "scan", "quick", "true"), c.after) << c.name;
  }
}

// FilePath is derived from APPDATA on Windows and XDG_CONFIG_HOME elsewhere. Pointing it at a
// fresh folder named by the clock keeps runs apart.
TEST(WindowOptions, KeepsTheQuickScanChoiceInTavrelIniOfTheConfigurationFolder) {
  const fs::path config =
      fs::temp_directory_path() /
      ("tavrel-options-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Starts with no folder, so the first read sees a missing file.
  fs::remove_all(config);
#ifdef _WIN32
  _putenv_s("APPDATA", config.string().c_str());
#else
  setenv("XDG_CONFIG_HOME", config.string().c_str(), 1);
#endif
  const std::string file = tavrel::present::window_options::FilePath();
  EXPECT_EQ(fs::path(file), config / "tavrel" / "tavrel.ini");

  EXPECT_FALSE(tavrel::present::window_options::ReadQuickScan(file)) << "no file: off";
  // Writing true, then false, then true checks that each write replaces the earlier value; the
  // last write leaves quick=true.
  for (const bool quick : {true, false, true}) {
    ASSERT_TRUE(tavrel::present::window_options::WriteQuickScan(file, quick));
    EXPECT_EQ(tavrel::present::window_options::ReadQuickScan(file), quick);
  }
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  // After three writes the file holds one section and one key, not a line per write.
  EXPECT_EQ(text.str(), "[scan]\nquick=true\n");
  // No file with the .new suffix is left beside the options file after writing.
  EXPECT_FALSE(fs::exists(file + ".new"));
  fs::remove_all(config);
}

}  // namespace

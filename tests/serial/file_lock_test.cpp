// The OS's file lock that writers of a small file take turns through, on each OS (this file is
// also built for Windows and run under Wine): one holder at a time, also within one process, a
// waiter that goes ahead as soon as the holder lets go and never while it holds, and nothing
// but a regular file taken for the lock file.
#include "serial/platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tavrel::serial::platform;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using tavrel::serial::platform::FileLock;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder =
        fs::temp_directory_path() /
        ("tavrel-file-lock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

TEST_F(FileLockTest, OneHolderAtATimeAndTheNextGoesAheadWhenItLetsGo) {
  const fs::path lock = folder / "file.lock";
  auto first = std::make_unique<FileLock>(lock, milliseconds(1000));
  ASSERT_TRUE(first->Held()) << first->Error();
  EXPECT_TRUE(fs::is_regular_file(lock));

  // Held, however long the holder takes: the second gives up, with a reason, and never holds.
  const auto start = std::chrono::steady_clock::now();
  const FileLock refused(lock, milliseconds(200));
  EXPECT_FALSE(refused.Held());
  EXPECT_EQ(refused.Error(), "another program is still writing it");
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));

  std::thread release([&first] {
    std::this_thread::sleep_for(milliseconds(300));
    first.reset();
  });
  const FileLock next(lock, milliseconds(5000));
  EXPECT_TRUE(next.Held()) << next.Error();
  release.join();
  // Let go of, the lock file stays: a waiter may have it open.
  EXPECT_TRUE(fs::is_regular_file(lock));
}

TEST_F(FileLockTest, AFolderInTheLockFilesPlaceIsRefusedAtOnce) {
  const fs::path lock = folder / "folder.lock";
  fs::create_directory(lock);
  const auto start = std::chrono::steady_clock::now();
  const FileLock refused(lock, milliseconds(5000));
  EXPECT_FALSE(refused.Held());
  EXPECT_NE(refused.Error().find(lock.string()), std::string::npos) << refused.Error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

#ifndef _WIN32
// A FIFO would hold a blocking open until a reader came, and a link would lock whatever it
// names: both are refused at once.
TEST_F(FileLockTest, AFifoOrALinkInTheLockFilesPlaceIsRefusedAtOnce) {
  const fs::path fifo = folder / "fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path target = folder / "target";
  const fs::path link = folder / "link.lock";
  fs::create_symlink(target, link);
  for (const fs::path& lock : {fifo, link}) {
    const auto start = std::chrono::steady_clock::now();
    const FileLock refused(lock, milliseconds(5000));
    EXPECT_FALSE(refused.Held()) << lock;
    EXPECT_NE(refused.Error().find(lock.string()), std::string::npos) << refused.Error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000)) << lock;
  }
  EXPECT_FALSE(fs::exists(target));
}
#endif

}  // namespace

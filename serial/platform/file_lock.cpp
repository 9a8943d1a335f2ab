// The waiting of a FileLock: tries until the lock is taken or the patience has run out.
// Portable; the OS calls are in file_lock_posix.cpp and file_lock_win32.cpp.
#include "serial/platform/file_lock.h"

#include <thread>

namespace tavrel::serial::platform {

namespace {

// Writers hold the lock for a few milliseconds; a short retry keeps a waiter's delay small.
constexpr auto kRetry = std::chrono::milliseconds(5);

}  // namespace

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  handle_ = lock_file::Open(path, &error_);
  if (handle_ == lock_file::kNoHandle) return;
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  for (;;) {
    switch (lock_file::TryLock(handle_, &error_)) {
      case lock_file::Attempt::Taken:
        held_ = true;
        error_.clear();
        return;
      case lock_file::Attempt::Failed:
        return;
      case lock_file::Attempt::HeldElsewhere:
        break;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      error_ = "another program is still writing it";
      return;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

FileLock::~FileLock() {
  if (handle_ != lock_file::kNoHandle) lock_file::Close(handle_);
}

}  // namespace tavrel::serial::platform

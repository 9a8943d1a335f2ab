// An exclusive lock that writers of one small file take turns through: the OS's own file lock
// on a lock file beside it (flock on POSIX, LockFileEx on Windows). The OS lets go of the lock
// when its holder closes the file or dies, so a crashed or killed holder never blocks the next
// writer, and no clock decides who holds it: two holders at once cannot happen. Locks taken
// through separate FileLock objects exclude each other also within one process.
//
// The lock file is opened without following a link and without waiting on what is not a
// regular file (a FIFO or a device put in its place is refused at once). It is left in place
// when the lock is let go: removing it would let a waiter lock a file that is no longer there.
// The waiting is portable (file_lock.cpp); the OS calls are one file per OS
// (file_lock_posix.cpp, file_lock_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrel::serial::platform {

class FileLock {
 public:
  // Opens (and creates when missing) the lock file at path and waits up to patience for the
  // lock. Held() tells whether it was taken, Error() why not.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds patience);
  ~FileLock();  // lets go
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
  std::string error_;
};

// The OS's part of a FileLock.
namespace lock_file {

inline constexpr std::intptr_t kNoHandle = -1;

// Opens or creates the lock file; kNoHandle with *error when it cannot, or when something that
// is no regular file (or a link) is in its place.
std::intptr_t Open(const std::filesystem::path& path, std::string* error);

enum class Attempt { Taken, HeldElsewhere, Failed };
// One try at the lock, without waiting.
Attempt TryLock(std::intptr_t handle, std::string* error);

// Closes the file, which lets go of a lock held through it.
void Close(std::intptr_t handle);

}  // namespace lock_file

}  // namespace tavrel::serial::platform

#include <windows.h>

#include <string>

#include "serial/platform/file_lock.h"

namespace tavrel::serial::platform::lock_file {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string ErrorText(DWORD code) { return "Windows error " + std::to_string(code); }

}  // namespace

std::intptr_t Open(const std::filesystem::path& path, std::string* error) {
  // Shared for reading, writing and deleting: the lock is the byte range below, not the open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = path.string() + ": " + ErrorText(GetLastError());
    return kNoHandle;
  }
  // A named pipe or a device opens without waiting; only a file on a disk is a lock file.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *error = path.string() + ": not a regular file";
    CloseHandle(file);
    return kNoHandle;
  }
  return reinterpret_cast<std::intptr_t>(file);
}

Attempt TryLock(std::intptr_t handle, std::string* error) {
  // Locks belong to the handle: a second handle, in this process or another, is refused.
  OVERLAPPED at{};
  if (LockFileEx(AsHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at) != 0) {
    return Attempt::Taken;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Attempt::HeldElsewhere;
  *error = "cannot lock it: " + ErrorText(code);
  return Attempt::Failed;
}

void Close(std::intptr_t handle) {
  // Closing the handle lets go of its locks; the unlock first makes that immediate.
  OVERLAPPED at{};
  UnlockFileEx(AsHandle(handle), 0, 1, 0, &at);
  CloseHandle(AsHandle(handle));
}

}  // namespace tavrel::serial::platform::lock_file

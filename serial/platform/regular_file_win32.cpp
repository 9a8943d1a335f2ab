#include <windows.h>

#include <string>

#include "serial/platform/regular_file.h"

namespace tavrel::serial::platform {

RegularFileRead ReadRegularFile(const std::filesystem::path& path, bool /*followLink*/,
                                std::size_t maxBytes, std::string* text, std::string* error) {
  text->clear();
  // A named pipe opens at once or fails (busy); a device opens without waiting too. Only a
  // file on a disk is read.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "Windows error " + std::to_string(GetLastError());
    return RegularFileRead::Failed;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return RegularFileRead::NotRegular;
  }
  text->resize(maxBytes);
  std::size_t got = 0;
  while (got < maxBytes) {
    DWORD n = 0;
    if (ReadFile(file, text->data() + got, static_cast<DWORD>(maxBytes - got), &n, nullptr) == 0) {
      *error = "Windows error " + std::to_string(GetLastError());
      CloseHandle(file);
      text->clear();
      return RegularFileRead::Failed;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  text->resize(got);
  return RegularFileRead::Read;
}

}  // namespace tavrel::serial::platform

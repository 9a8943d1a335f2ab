// Reads a small regular file without ever waiting on something that is not one: a FIFO or a
// device put where a file was expected (or swapped in after it was looked at) is opened without
// blocking, seen for what it is, and left unread. One implementation per OS
// (regular_file_posix.cpp, regular_file_win32.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavrel::serial::platform {

enum class RegularFileRead {
  Read,        // *text holds the file's first bytes (up to maxBytes)
  NotRegular,  // it is no regular file (a FIFO, a device, a folder ...); nothing was read
  Failed,      // it could not be opened or read; *error says why
};

// Reads up to maxBytes of the file at path. With followLink false, a symbolic link in its place
// is not followed (POSIX; it then fails).
RegularFileRead ReadRegularFile(const std::filesystem::path& path, bool followLink,
                                std::size_t maxBytes, std::string* text, std::string* error);

}  // namespace tavrel::serial::platform

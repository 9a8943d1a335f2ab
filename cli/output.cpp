#include "cli/output.h"

#include <cerrno>
#include <cstring>

namespace tavrel::cli {

bool WriteAll(std::FILE* out, const std::string& text, std::string* error) {
  errno = 0;
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Buffered bytes fail only when they are flushed: a full disk or a closed pipe shows here.
  const bool flushed = std::fflush(out) == 0;
  if (written && flushed && std::ferror(out) == 0) return true;
  const int code = errno;
  *error = code != 0 ? std::strerror(code) : "the write failed";
  return false;
}

std::string OutputFailureLine(const std::string& error) {
  return "tavrel-cli: cannot write to standard output: " + error + "\n";
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

bool Emit(const std::string& text) {
  std::string error;
  if (WriteAll(stdout, text, &error)) return true;
  Print(OutputFailureLine(error));
  return false;
}

}  // namespace tavrel::cli

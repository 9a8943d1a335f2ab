// Writing what tavrel-cli prints on standard output, and noticing when it cannot be written (a
// full disk, a pipe whose reader has gone): a script must never take a half-written answer, or
// none, for a success. Pure but for the stream it is handed.
#pragma once

#include <cstdio>
#include <string>

#include "cli/exit_status.h"

namespace tavrel::cli {

// Writes text to out and flushes it. False when the stream did not take all of it; *error then
// holds the system's words for why.
bool WriteAll(std::FILE* out, const std::string& text, std::string* error);

// The one line for standard error when standard output could not be written.
std::string OutputFailureLine(const std::string& error);

// Standard error, flushed at once. A failure to write there has nowhere to be told. While a
// progress display lives, what it shows goes through the display instead (ProgressDisplay::Note).
void Print(const std::string& text);

// Standard output, what scripts read: written whole and flushed. False, with OutputFailureLine
// on standard error, when it could not all be written; the program then ends with
// kExitOutputFailed.
bool Emit(const std::string& text);

}  // namespace tavrel::cli

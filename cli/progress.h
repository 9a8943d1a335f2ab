// The progress line of a run on a terminal: the combination being tried, a bar, and how long
// the rest of the run can take at most (present/time_left.h). Pure: times come in as arguments.
#pragma once

#include <cstdint>
#include <string>

#include "present/time_left.h"

namespace tavrel::cli {

// "45 s", "2 min 05 s" (rounded up to whole seconds).
std::string DurationText(std::int64_t ms);

// The progress line, at most 79 characters, no line end:
//   "Trying 1200 8 Odd 2   12/54 [####..............] at most 38 s left"
//   "Setting 19200 8 Even 1: sending it to the receiver   at most 3 s left"
//   "Setting 19200 8 Even 1: confirming   at most 2 s left"
std::string ProgressLine(const present::RunPosition& position, std::int64_t leftMs);

}  // namespace tavrel::cli

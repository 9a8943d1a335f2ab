// Readings shared by the command-line tests that run against the receiver simulator: the
// program's JSON, parsed with a failure noted, and what reached the receiver's end.
#pragma once

#include <cstddef>
#include <string>

#include "json_reader.h"
#include "sim/simulator.h"

namespace cli_test {

// The text parsed as JSON; a test failure (with the text) when it is none.
JsonValue ParsedJson(const std::string& text);

// Bytes from the PC that the receiver's end has seen so far: decoded frames and garbled bursts.
std::size_t PcTraffic(const tavrel::sim::Simulator& simulator);

}  // namespace cli_test

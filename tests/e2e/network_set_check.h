// The check that a set from tavrel-cli went through a network serial server: shared by the runs
// over ser2net and over pyserial's server, which differ only in the server.
#pragma once

#include <string>

#include "sim/simulator.h"
#include "tests/cli/cli_child.h"

namespace e2e {

// `run` was "set --port N --baud 19200 --parity none --stop 1 --json" against a receiver at
// 4800 None 8 1 behind the server at `url`: it ended confirmed, and at the receiver's end the
// receiver switched once, to 19200 None 8 1, and answered there.
void ExpectSetConfirmedAt19200(const cli_test::ChildResult& run, const std::string& url,
                               const tavrel::sim::Simulator& simulator);

}  // namespace e2e

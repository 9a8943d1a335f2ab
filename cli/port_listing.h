// What a COM port maps to on this machine, in the words of the ports listing. The answer comes
// from the serial library's port map, the one place that decides it.
#pragma once

#include "cli/report.h"

namespace cli {

PortEntry DescribePort(int number);

}  // namespace cli

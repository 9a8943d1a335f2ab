// The bash completion of tavrel-cli, written from its command line's declaration, so that it
// offers every command, every option and the values each takes, and cannot drift from them.
#pragma once

#include <string>

namespace tavrel::cli {

// The whole script: a function _tavrel_cli and the `complete` line that binds it. For the POSIX
// hosts, where bash runs and --device is offered.
std::string BashCompletionScript();

}  // namespace tavrel::cli

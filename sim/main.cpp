// tavrel-sim: the receiver simulator as a program, on a pseudo-terminal.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "serial/port_map.h"
#include "sim/command_line.h"
#include "sim/simulator.h"

namespace sim = tavrel::sim;

// Parses the arguments, checks the settings, opens the log, blocks the stop signals, starts the
// simulator on a pseudo-terminal, optionally offers it as a COM port, then waits for a signal or a
// hang-up before stopping it.
int main(int argc, char** argv) {
  const sim::ParsedArgs parsed = sim::ParseProgramArgs({argv + 1, argv + argc});
  switch (parsed.outcome) {
    case sim::ParsedArgs::Outcome::Refused:
      std::fprintf(stderr, "tavrel-sim: %s\nTry 'tavrel-sim --help' for the options.\n",
                   parsed.text.c_str());
      return sim::kExitUsage;
    case sim::ParsedArgs::Outcome::Help:
      std::fputs(parsed.text.c_str(), stdout);
      return sim::kExitEnded;
    case sim::ParsedArgs::Outcome::Run:
      break;
  }
  sim::ProgramArgs args = parsed.args;
  // Settings are rejected before any log or device is opened, with the usage exit code.
  if (const std::string why = sim::CheckSettings(args.options.settings); !why.empty()) {
    std::fprintf(stderr, "tavrel-sim: unusable settings: %s\n", why.c_str());
    return sim::kExitUsage;
  }

  std::FILE* log = nullptr;
  // "-" logs to stderr and an empty path means no log at all.
  if (args.logPath == "-") {
    log = stderr;
  } else if (!args.logPath.empty()) {
    log = std::fopen(args.logPath.c_str(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "tavrel-sim: cannot write the log %s: %s\n", args.logPath.c_str(),
                   std::strerror(errno));
      return sim::kExitFailure;
    }
  }
  args.options.keepEvents = false;  // nobody reads them back here
  if (log != nullptr) {
    args.options.logSink = [log](const std::string& line) {
      std::fprintf(log, "%s\n", line.c_str());
      // Flushing each line keeps the log current while the simulator runs.
      std::fflush(log);
    };
  }

  // Signals are taken by this thread alone, with sigtimedwait; the simulator's thread,
  // started below, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // The mask is set before StartOnPty, so the simulator's thread inherits it and the stop signals
  // reach only the sigtimedwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  auto simulator = sim::Simulator::StartOnPty(args.options, &error);
  if (!simulator) {
    std::fprintf(stderr, "tavrel-sim: %s\n", error.c_str());
    return sim::kExitFailure;
  }
  if (args.com != 0) {
    const std::string dir =
        args.configDir.empty() ? tavrel::serial::ConfigFolder(tavrel::serial::PortConvention::Posix)
                               : args.configDir;
    if (!simulator->OfferAsCom(args.com, dir, &error)) {
      std::fprintf(stderr, "tavrel-sim: cannot offer the receiver as COM %d: %s\n", args.com,
                   error.c_str());
      // The simulator is stopped before exiting on failure.
      simulator->Stop();
      return sim::kExitFailure;
    }
  }
  if (args.printPath || args.com == 0) {
    std::printf("%s\n", simulator->DevicePath().c_str());
    std::fflush(stdout);
  }
  std::string where = simulator->DevicePath();
  if (args.com != 0) {
    where += " as COM " + std::to_string(args.com) + " (" + simulator->LinkPath() + ")";
  }
  std::fprintf(stderr, "tavrel-sim: receiver at %s on %s\n",
               sim::ToString(args.options.settings).c_str(), where.c_str());

  for (;;) {
    // The 100 ms timeout bounds how late a hang-up is noticed.
    const timespec tick{0, 100'000'000};
    const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
    // sigtimedwait returns -1 on timeout or interruption, so only a real signal number ends the
    // loop.
    if (sig > 0) break;
    if (simulator->HungUp()) {
      std::fprintf(stderr, "tavrel-sim: hung up as asked\n");
      break;
    }
  }
  simulator->Stop();
  // stderr stays open, and only a file this program opened is closed.
  if (log != nullptr && log != stderr) std::fclose(log);
  return sim::kExitEnded;
}

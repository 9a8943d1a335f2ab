// tavrel-sim: the receiver simulator as a program, on a pseudo-terminal.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial/port_map.h"
#include "sim/simulator.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// The usage text; the --com line between its two parts names the ports folder as the port
// map lays it out.
const char kUsageHead[] =
    "Usage: tavrel-sim [SETTINGS] [--com N [--config-dir DIR]] [--print-path] [FAULTS]\n"
    "                  [--log FILE|-]\n"
    "\n"
    "Simulates the receiver at the far end of a serial line on a pseudo-terminal. It answers\n"
    "each probe packet that arrives at its own line settings, and switches its settings when a\n"
    "port configuration packet arrives. The line between the PC and the receiver is modelled\n"
    "bit by bit in real time, so a PC at other settings gets what a real mismatched line gives.\n"
    "Over a pseudo-terminal only the PC's baud rate and stop bits can be seen; its parity and\n"
    "data bits are taken to be the receiver's own.\n"
    "\n"
    "Settings of the receiver at start:\n"
    "  --baud N            baud rate: 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 or\n"
    "                      another standard rate (default 9600)\n"
    "  --parity P          none, odd, even, mark or space (default none)\n"
    "  --data N            data bits, 5 to 8 (default 8)\n"
    "  --stop N            stop bits, 1 or 2 (default 1)\n"
    "\n"
    "Where the PC finds it:\n"
    "  --com N             offer it as COM N: makes the link ";
const char kUsageTail[] =
    "/comN to the\n"
    "                      pseudo-terminal (removed again at exit)\n"
    "  --config-dir DIR    the configuration folder the tool runs with (its XDG_CONFIG_HOME;\n"
    "                      default $XDG_CONFIG_HOME, else ~/.config)\n"
    "  --print-path        print the pseudo-terminal's path on standard output (also the\n"
    "                      default when --com is not given)\n"
    "\n"
    "Faults:\n"
    "  --silent            never answer a probe\n"
    "  --wrong-id          answer with ID 0x46 instead of 0x45\n"
    "  --short-reply       answer with a 9-byte body\n"
    "  --long-reply        answer with an 11-byte body\n"
    "  --flood             send noise without pause and answer nothing\n"
    "  --ignore-config     take configuration packets but keep the old settings\n"
    "  --hang-up-after S   hang up (close the line) S seconds after start, then exit\n"
    "  --drop-errored      the receiver drops bytes with parity or framing errors\n"
    "                      (by default it keeps them, as most UARTs do)\n"
    "\n"
    "Other:\n"
    "  --log FILE|-        write every event (frames, replies, switches, garbled bytes) with\n"
    "                      its time to FILE, or to standard error with -\n"
    "  --help              show this text\n"
    "\n"
    "It runs until interrupted (Ctrl+C, SIGTERM). Exit status: 0 when ended, 1 when the\n"
    "pseudo-terminal or the link cannot be made, 2 for bad options or unusable settings.\n";

struct UsageError {
  std::string message;
};

bool ParseInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

struct Args {
  sim::Options options;
  int com = 0;
  std::string configDir;
  bool printPath = false;
  std::string logPath;
  bool help = false;
};

Args Parse(int argc, char** argv) {
  Args args;
  bool replyFaultSet = false;
  std::vector<std::string> words(argv + 1, argv + argc);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string name = words[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= words.size()) throw UsageError{name + " needs a value"};
      return words[++i];
    };
    auto flag = [&] {
      if (hasValue) throw UsageError{name + " takes no value"};
    };
    auto setReply = [&](sim::ReplyFault fault) {
      flag();
      if (replyFaultSet) {
        throw UsageError{"choose at most one of --silent, --wrong-id, --short-reply, --long-reply"};
      }
      replyFaultSet = true;
      args.options.faults.reply = fault;
    };
    long number = 0;
    if (name == "--help" || name == "-h") {
      args.help = true;
    } else if (name == "--baud") {
      const std::string v = takeValue();
      if (!ParseInt(v, 1, 100000000, &number)) {
        throw UsageError{"--baud: '" + v + "' is not a baud rate"};
      }
      args.options.settings.baudRate = static_cast<std::int32_t>(number);
    } else if (name == "--parity") {
      const std::string v = takeValue();
      if (!sim::ParseParity(v, &args.options.settings.parity)) {
        throw UsageError{"--parity: '" + v + "' is not none, odd, even, mark or space"};
      }
    } else if (name == "--data") {
      const std::string v = takeValue();
      if (!ParseInt(v, 0, 100, &number)) throw UsageError{"--data: '" + v + "' is not a number"};
      args.options.settings.dataBits = static_cast<std::int32_t>(number);
    } else if (name == "--stop") {
      const std::string v = takeValue();
      if (!ParseInt(v, 0, 100, &number)) throw UsageError{"--stop: '" + v + "' is not a number"};
      args.options.settings.stopBits = static_cast<std::int32_t>(number);
    } else if (name == "--com") {
      const std::string v = takeValue();
      if (!ParseInt(v, 1, 255, &number)) {
        throw UsageError{"--com: '" + v + "' is not a port number from 1 to 255"};
      }
      args.com = static_cast<int>(number);
    } else if (name == "--config-dir") {
      args.configDir = takeValue();
      if (args.configDir.empty()) throw UsageError{"--config-dir needs a folder"};
    } else if (name == "--print-path") {
      flag();
      args.printPath = true;
    } else if (name == "--silent") {
      setReply(sim::ReplyFault::Silent);
    } else if (name == "--wrong-id") {
      setReply(sim::ReplyFault::WrongId);
    } else if (name == "--short-reply") {
      setReply(sim::ReplyFault::ShortBody);
    } else if (name == "--long-reply") {
      setReply(sim::ReplyFault::LongBody);
    } else if (name == "--flood") {
      flag();
      args.options.faults.flood = true;
    } else if (name == "--ignore-config") {
      flag();
      args.options.faults.ignoreConfig = true;
    } else if (name == "--drop-errored") {
      flag();
      args.options.dropErroredBytes = true;
    } else if (name == "--hang-up-after") {
      const std::string v = takeValue();
      char* end = nullptr;
      const double seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
          seconds > 86400.0 * 365) {
        throw UsageError{"--hang-up-after: '" + v + "' is not a positive number of seconds"};
      }
      args.options.faults.hangUpAfter =
          std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
    } else if (name == "--log") {
      args.logPath = takeValue();
      if (args.logPath.empty()) throw UsageError{"--log needs a file name or -"};
    } else {
      throw UsageError{"unknown option '" + words[i] + "'"};
    }
  }
  if (!args.configDir.empty() && args.com == 0) {
    throw UsageError{"--config-dir is only used with --com"};
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  try {
    args = Parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavrel-sim: %s\nTry 'tavrel-sim --help' for the options.\n",
                 e.message.c_str());
    return kExitUsage;
  }
  if (args.help) {
    std::fputs(kUsageHead, stdout);
    std::fputs(
        serial_platform::PortsFolderUnder("DIR", serial_platform::PortConvention::Posix).c_str(),
        stdout);
    std::fputs(kUsageTail, stdout);
    return 0;
  }
  if (const std::string why = sim::CheckSettings(args.options.settings); !why.empty()) {
    std::fprintf(stderr, "tavrel-sim: unusable settings: %s\n", why.c_str());
    return kExitUsage;
  }

  std::FILE* log = nullptr;
  if (args.logPath == "-") {
    log = stderr;
  } else if (!args.logPath.empty()) {
    log = std::fopen(args.logPath.c_str(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "tavrel-sim: cannot write the log %s: %s\n", args.logPath.c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
  }
  args.options.keepEvents = false;  // nobody reads them back here
  if (log != nullptr) {
    args.options.logSink = [log](const std::string& line) {
      std::fprintf(log, "%s\n", line.c_str());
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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  auto simulator = sim::Simulator::StartOnPty(args.options, &error);
  if (!simulator) {
    std::fprintf(stderr, "tavrel-sim: %s\n", error.c_str());
    return kExitFailure;
  }
  if (args.com != 0) {
    const std::string dir =
        args.configDir.empty()
            ? serial_platform::ConfigFolder(serial_platform::PortConvention::Posix)
            : args.configDir;
    if (!simulator->OfferAsCom(args.com, dir, &error)) {
      std::fprintf(stderr, "tavrel-sim: cannot offer the receiver as COM %d: %s\n", args.com,
                   error.c_str());
      simulator->Stop();
      return kExitFailure;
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
    const timespec tick{0, 100'000'000};
    const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
    if (sig > 0) break;
    if (simulator->HungUp()) {
      std::fprintf(stderr, "tavrel-sim: hung up as asked\n");
      break;
    }
  }
  simulator->Stop();
  if (log != nullptr && log != stderr) std::fclose(log);
  return 0;
}

// The receiver simulator: a stand-in for the receiver at the far end of a serial line.
//
// It answers each complete probe frame (10 1F 10 03) with a probe reply (ID 0x45, the 10-byte
// body kReplyBody), and takes a complete port configuration packet (ID 0xBC) as its new line
// settings. Between the PC and the simulated receiver sits a bit-level model of the wire: each
// byte becomes its waveform at the sending end's settings and is sampled by a UART at the
// receiving end's settings, in real time. Equal settings pass bytes through; unequal settings
// give what a real mismatched line gives (garbage, framing and parity errors, lost bytes).
//
// Two ways in:
//   - StartOnPty: a pseudo-terminal pair. The PC opens the slave (DevicePath(), or "COMn" after
//     OfferAsCom). The simulator reads the PC's baud rate and stop bits from the pty; a pty
//     hides parity and data bits, so over a pty the PC's parity and data bits are taken to be
//     the receiver's own (logged once as EventKind::PcSettingsAssumed).
//   - StartInProcess: the in-process line. A program linked with tavrel_platform_simline (the
//     serial library's test platform layer) that opens "COMn" reaches this simulator directly,
//     and the simulator sees every PC setting, parity and data bits included.
//
// Which of the 54 scanned combinations get a well-formed reply from a receiver at one setting
// follows from the physics (see the line model): one and two stop bits are not told apart
// (UARTs check only the first stop bit), and with the default UART policy (bytes with parity
// or framing errors are delivered, as most UARTs do) a parity mismatch at the right baud rate
// can still answer. Only clearly wrong baud rates never answer. Measured (tests/sim):
//   receiver 9600 None 8 1:  PC 9600 None/1 and None/2 answer; Odd and Even do not.
//   receiver 38400 Even 8 2: PC 38400 None/2, Odd/1, Odd/2, Even/1, Even/2 answer; None/1 not.
//     With Options::dropErroredBytes only Even/1 and Even/2 answer.
// Bytes take their real wire time: a reply is 15 characters, 1.4 s at 110 baud.
//
// Thread safety: every member function may be called from any thread. The simulator runs its
// own thread; the event log is read under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::sim {

enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// One end's line settings.
struct LineSettings {
  std::int32_t baudRate = 9600;  // bits per second
  Parity parity = Parity::None;
  std::int32_t dataBits = 8;  // 5 to 8
  std::int32_t stopBits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// "9600 None 8 1".
std::string ToString(const LineSettings& settings);

// Empty when a UART can use the settings (a standard baud rate from 50 to 921600, 5 to 8 data
// bits, 1 or 2 stop bits); otherwise a sentence saying what is wrong.
std::string CheckSettings(const LineSettings& settings);

// Parses "none"/"odd"/"even"/"mark"/"space" (any case). False when unknown.
bool ParseParity(const std::string& text, Parity* parity);

// How the simulated receiver answers a probe.
enum class ReplyFault : std::uint8_t {
  None,       // a well-formed reply: ID 0x45, 10-byte body
  Silent,     // never answers
  WrongId,    // answers with ID 0x46 and the 10-byte body
  ShortBody,  // answers with ID 0x45 and the first 9 body bytes
  LongBody,   // answers with ID 0x45 and an 11-byte body
};

struct Faults {
  ReplyFault reply = ReplyFault::None;
  // Sends random bytes back to back at the receiver's settings and answers nothing, so the
  // PC's receive side never falls quiet.
  bool flood = false;
  // Logs a valid configuration packet (EventKind::ConfigNotApplied) but keeps the old settings.
  bool ignoreConfig = false;
  // Holds the first replies back: the n-th entry delays the n-th reply after start, or after
  // SetFaults, this much beyond the turnaround, as a receiver that stalls (or a machine that
  // stalls the threads between it and the PC). The replies after a stalled one wait for it.
  std::vector<std::chrono::milliseconds> replyStalls;
  // Hangs up this long after start, or after SetFaults (0: never): the pty master is closed,
  // or the in-process line fails every call, as when a cable is pulled. The simulator then
  // does nothing more.
  std::chrono::milliseconds hangUpAfter{0};
};

// The probe reply's body. It holds 0x10 0x03, so the 0x10 goes out stuffed (10 10) and a
// decoder that forgets the stuffing sees a false end of frame.
inline constexpr std::uint8_t kReplyBody[10] = {0x54, 0x53, 0x49, 0x4D, 0x10,
                                                0x03, 0x45, 0x00, 0x01, 0xFF};

// Time from the last stop bit of a probe to the start bit of the reply.
inline constexpr std::chrono::microseconds kReplyTurnaround{1000};

struct Options {
  LineSettings settings;  // the receiver's settings at start
  Faults faults;
  // false (default): the receiver's UART delivers bytes that carry a parity or framing error,
  // as most UARTs do. true: it drops them, and the frame they were part of, as firmware that
  // checks the error flags would. The PC's UART always delivers them (Windows and termios do,
  // with parity checking off).
  bool dropErroredBytes = false;
  // Called with each event's log line as it happens (e.g. to print it). Must not call back
  // into the simulator.
  std::function<void(const std::string& line)> logSink;
  std::uint32_t noiseSeed = 1;  // seed of the flood's bytes
  // false: events go to logSink only and are not kept (a long-running program's memory stays
  // flat); Events(), CountEvents() and WaitForEvents() then see none.
  bool keepEvents = true;
  // Also log bursts that arrived intact (EventKind::BytesPassed), so that every byte on either
  // wire shows in the log once, with the settings it went out at.
  bool logCleanBursts = false;
};

enum class EventKind : std::uint8_t {
  Started,            // text names the way in
  PcOpened,           // the PC opened its end
  PcClosed,           // the PC closed its end
  PcSettingsAssumed,  // over a pty: parity and data bits taken from the receiver (once)
  FrameSeen,          // a complete frame decoded by the receiver: packetId, bytes = body
  ReplySent,          // a probe answered: packetId and bytes = what went out (fault included)
  SettingsSwitched,   // receiver settings changed: by a configuration packet or SetSettings
  ConfigNotApplied,   // a valid configuration packet kept back by Faults::ignoreConfig
  ConfigRejected,     // a configuration packet with invalid codes: bytes = its body
  BytesGarbled,       // a burst on one wire whose bytes did not arrive intact (see Event)
  BytesPassed,        // a burst on one wire that arrived intact (only with logCleanBursts)
  BreakSeen,          // a break (line held low) reached a UART
  NoiseStarted,       // the flood began
  InputOverflow,      // the PC's input queue was full; bytes were lost
  HungUp,             // the simulator hung up (Faults::hangUpAfter)
  Stopped,
};

const char* ToString(EventKind kind);

struct Event {
  double time = 0;  // seconds since the simulator started (the line's own clock)
  EventKind kind = EventKind::Started;
  LineSettings pc;        // the PC's settings at the time (over a pty: as the simulator sees them)
  LineSettings receiver;  // the receiver's settings at the time (after a switch: the new ones)
  std::uint8_t packetId = 0;
  std::vector<std::uint8_t> bytes;
  // BytesGarbled and BytesPassed: true for the PC-to-receiver wire, false for receiver-to-PC; bytes
  // holds what was sent, received what the far UART delivered, errors how many of those carried a
  // parity or framing error.
  bool toReceiver = false;
  std::vector<std::uint8_t> received;
  int errors = 0;
  std::string text;  // the log line, timestamp included
};

class Simulator {
 public:
  // Opens a pseudo-terminal pair and starts the receiver on its master side. nullptr with
  // *error set when the settings are unusable or no pty can be had.
  static std::unique_ptr<Simulator> StartOnPty(const Options& options, std::string* error);

  // Starts the receiver on the in-process line and registers it as "COM<comNumber>" (also
  // reachable as "\\.\COM<comNumber>"), for programs linked with tavrel_platform_simline.
  // nullptr with *error set when the settings are unusable or the name is taken.
  static std::unique_ptr<Simulator> StartInProcess(int comNumber, const Options& options,
                                                   std::string* error);

  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Pty only: offers the slave as "COM<comNumber>" through the link
  // <configDir>/tavrel/ports/com<comNumber> (folders made as needed), where configDir is the
  // XDG_CONFIG_HOME the tool runs with. Refuses to replace an existing file or a link that
  // still leads somewhere. The link is removed again by Stop.
  bool OfferAsCom(int comNumber, const std::string& configDir, std::string* error);

  // The pty slave's path ("/dev/pts/5"), or "COM<n>" on the in-process line.
  std::string DevicePath() const;
  // The comN link made by OfferAsCom; empty when none.
  std::string LinkPath() const;

  LineSettings Settings() const;  // the receiver's settings now
  // Switches the receiver's settings now, as if by hand. False (nothing changes) when unusable.
  bool SetSettings(const LineSettings& settings);
  // The PC's settings as the simulator sees them (over a pty parity and data bits are the
  // receiver's own).
  LineSettings PcSettings() const;

  void SetFaults(const Faults& faults);

  std::vector<Event> Events() const;
  std::vector<Event> EventsOf(EventKind kind) const;
  std::size_t CountEvents(EventKind kind) const;
  // Waits until at least `count` events of `kind` are in the log. True when they are.
  bool WaitForEvents(EventKind kind, std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearEvents();

  bool HungUp() const;

  // Stops the thread, hangs up (pty closed / in-process name unregistered, open PC ends fail
  // from then on) and removes the comN link. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::sim

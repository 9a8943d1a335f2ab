// The client side of a network serial port: Telnet (RFC 854/855) with the COM-PORT-OPTION
// (RFC 2217, option 44), as a state machine over byte buffers. It owns no socket and no clock: a
// platform file sends what Start(), the request builders and TakeReplies() give it, feeds in what
// the server sends, and waits (bounded, on its own clock) for the answers it needs.
//
// A session: send Start(); feed the server's bytes; once ComPortOptionAgreed(), send requests
// such as SetBaudRate(4800) and wait until answers().baudRate.generation passes the Generation()
// read before sending. The server answers each request with the value it put in force, which may
// differ from the one asked for (refused or adjusted); a server may also stay silent on a value
// it cannot set (Debian's ser2net 4 does for 1.5 stop bits), so a wait without answer means "not
// confirmed", not "refused".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::serial::net::rfc2217 {

// Telnet commands (RFC 854).
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kGa = 249;
inline constexpr std::uint8_t kEl = 248;
inline constexpr std::uint8_t kEc = 247;
inline constexpr std::uint8_t kAyt = 246;
inline constexpr std::uint8_t kAo = 245;
inline constexpr std::uint8_t kIp = 244;
inline constexpr std::uint8_t kBrk = 243;
inline constexpr std::uint8_t kDm = 242;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSe = 240;

// Telnet options.
inline constexpr std::uint8_t kOptionBinary = 0;           // RFC 856
inline constexpr std::uint8_t kOptionEcho = 1;             // RFC 857
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;  // RFC 858
inline constexpr std::uint8_t kOptionComPort = 44;         // RFC 2217

// COM-PORT-OPTION commands, client to server. The server's answer or notification carries the
// code plus kServerOffset.
enum class Command : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

enum class Parity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopSize : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };
enum class PurgeWhat : std::uint8_t { Receive = 1, Transmit = 2, Both = 3 };

// SET-CONTROL values for the break state.
inline constexpr std::uint8_t kControlBreakOn = 5;
inline constexpr std::uint8_t kControlBreakOff = 6;

// Line-state bits (NOTIFY-LINESTATE, SET-LINESTATE-MASK).
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineParityError = 0x04;
inline constexpr std::uint8_t kLineFramingError = 0x08;
inline constexpr std::uint8_t kLineBreak = 0x10;
// The bits that mark received data bytes as damaged.
inline constexpr std::uint8_t kLineDataErrors = kLineParityError | kLineFramingError | kLineBreak;

// Request builders: each returns the bytes to send, a whole IAC SB ... IAC SE with any 0xFF
// value byte doubled. A value of 0 asks for the current setting without changing it.
std::vector<std::uint8_t> ComPortCommand(Command command, std::span<const std::uint8_t> value);
std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud);  // sent big-endian, 4 bytes
std::vector<std::uint8_t> SetDataSize(std::uint8_t bits);   // 5 to 8
std::vector<std::uint8_t> SetParity(Parity parity);
std::vector<std::uint8_t> SetStopSize(StopSize stopSize);
std::vector<std::uint8_t> SetBreak(bool on);
std::vector<std::uint8_t> SetLineStateMask(std::uint8_t mask);
std::vector<std::uint8_t> PurgeData(PurgeWhat what);
std::vector<std::uint8_t> QueryBaudRate();
std::vector<std::uint8_t> QueryDataSize();
std::vector<std::uint8_t> QueryParity();
std::vector<std::uint8_t> QueryStopSize();
std::vector<std::uint8_t> QuerySignature();

// Appends data for the serial line to out, each 0xFF doubled so that it is not taken for IAC.
// The bytes arrive unchanged once BINARY is agreed towards the server (Start() asks for it).
void EncodeData(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>* out);

// The last answer of one kind the server sent, and when: generation is the client's
// Generation() right after it was recorded (0: none yet).
template <typename T>
struct Answer {
  std::optional<T> value;
  std::uint64_t generation = 0;
};

// What the server said it put in force, one entry per kind of answer.
struct Answers {
  Answer<std::uint32_t> baudRate;       // 101
  Answer<std::uint8_t> dataSize;        // 102
  Answer<std::uint8_t> parity;          // 103 (Parity's codes)
  Answer<std::uint8_t> stopSize;        // 104 (StopSize's codes)
  Answer<std::uint8_t> control;         // 105 (for break: kControlBreakOn/Off)
  Answer<std::uint8_t> lineStateMask;   // 110 (ser2net 4 sends a 106 notification instead)
  Answer<std::uint8_t> modemStateMask;  // 111
  Answer<std::uint8_t> purge;           // 112 (PurgeWhat's codes)
  Answer<std::uint8_t> lineState;       // 106, a notification
  Answer<std::uint8_t> modemState;      // 107, a notification
};

// A Telnet option's state on one side of the connection, as RFC 1143 keeps it.
enum class OptionState : std::uint8_t { No, Yes, WantNo, WantYes };

class Rfc2217Client {
 public:
  // Longest sub-negotiation kept (option and command bytes included). Longer ones, which no
  // COM-PORT-OPTION message needs, are skipped whole up to their IAC SE.
  static constexpr std::size_t kMaxSubnegotiation = 64;
  // What the client tells a server that asks for its signature.
  static constexpr char kSignature[] = "Tavrel";

  // The opening negotiation: WILL COM-PORT-OPTION, WILL/DO BINARY, WILL/DO SUPPRESS-GO-AHEAD,
  // each only if that side of the option is not already agreed or asked for.
  std::vector<std::uint8_t> Start();

  // Consumes bytes from the server in any chunking: the same bytes give the same data, answers
  // and replies however they are split.
  void Feed(const std::uint8_t* data, std::size_t n);

  // The replies Feed produced (option answers, the signature, IAC NOP for AYT), to be sent in
  // this order; the client keeps none afterwards. Never more than twice the bytes fed.
  std::vector<std::uint8_t> TakeReplies();

  // Serial data received and not yet taken.
  std::size_t PendingData() const { return data_.size() - taken_; }

  // Takes up to max data bytes; errors (may be null) gets 1 for each byte marked damaged and 0
  // for the others. The rule, as the serial platform layer's Read states it for servers that
  // report errors apart from the bytes: a NOTIFY-LINESTATE with a parity, framing or break bit
  // opens an error window; every data byte that arrives while it is open is marked; the window
  // closes once the reader has taken a marked byte (or discards the data). So a notification
  // marks the bytes that follow it however the stream is split, and when none follows at once,
  // the next byte to arrive.
  std::size_t TakeData(std::uint8_t* data, std::uint8_t* errors, std::size_t max);

  // Drops the data not yet taken (a receive purge) and closes the error window.
  void DiscardData();

  // Bumps on every answer or notification recorded; see Answer.
  std::uint64_t Generation() const { return generation_; }
  const Answers& answers() const { return answers_; }

  // The server agreed to take COM-PORT-OPTION commands (DO after our WILL).
  bool ComPortOptionAgreed() const { return Us(kOptionComPort) == OptionState::Yes; }
  // The server said DONT COM-PORT-OPTION, to our WILL or later: it will not take settings.
  bool ServerRefusedComPortOption() const { return usRefused_[kOptionComPort]; }
  // The server agreed to the COM-PORT-OPTION and then took it back: DONT after its DO, or WONT
  // (which no server says of an option it agreed to take part in unless it has stopped doing
  // so; a WONT that answers our refusal of its own WILL does not count). It stays withdrawn.
  bool ComPortOptionWithdrawn() const { return comPortWithdrawn_; }
  // Data passes unchanged both ways.
  bool BinaryAgreed() const {
    return Us(kOptionBinary) == OptionState::Yes && Him(kOptionBinary) == OptionState::Yes;
  }
  OptionState Us(std::uint8_t option) const { return us_[option]; }    // our WILL side
  OptionState Him(std::uint8_t option) const { return him_[option]; }  // the server's side

  // NOTIFY-LINESTATE notifications with a parity, framing or break bit.
  std::uint64_t LineErrorNotifications() const { return lineErrorNotifications_; }
  bool ErrorWindowOpen() const { return errorWindow_; }
  // The server asked us to stop sending data (FLOWCONTROL-SUSPEND) and has not resumed.
  bool OutputSuspended() const { return outputSuspended_; }
  // The server's SIGNATURE text, when it sent one.
  const std::string& ServerSignature() const { return serverSignature_; }
  // Sub-negotiations skipped: too long, cut short by another command, malformed or unknown.
  std::uint64_t IgnoredSubnegotiations() const { return ignoredSubnegotiations_; }

 private:
  enum class Parse : std::uint8_t { Data, Iac, Verb, Sb, SbIac };

  void TelnetCommand(std::uint8_t byte);
  void Negotiate(std::uint8_t verb, std::uint8_t option);
  void EndSubnegotiation();
  void ComPortMessage(std::uint8_t code, std::span<const std::uint8_t> value);
  void Record(Answer<std::uint8_t>* answer, std::span<const std::uint8_t> value);
  void AddData(std::uint8_t byte);
  void Reply(std::uint8_t verb, std::uint8_t option);

  Parse parse_ = Parse::Data;
  std::uint8_t verb_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> sb_{};
  std::size_t sbSize_ = 0;
  bool sbOverflow_ = false;

  std::array<OptionState, 256> us_{};
  std::array<OptionState, 256> him_{};
  std::array<bool, 256> usRefused_{};
  bool comPortAgreedOnce_ = false;
  bool comPortServerSideRefused_ = false;  // we said DONT to the server's WILL COM-PORT-OPTION
  bool comPortWithdrawn_ = false;

  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> marks_;
  std::size_t taken_ = 0;
  bool errorWindow_ = false;

  std::vector<std::uint8_t> replies_;
  Answers answers_;
  std::uint64_t generation_ = 0;
  std::uint64_t lineErrorNotifications_ = 0;
  std::uint64_t ignoredSubnegotiations_ = 0;
  bool outputSuspended_ = false;
  std::string serverSignature_;
};

}  // namespace tavrel::serial::net::rfc2217

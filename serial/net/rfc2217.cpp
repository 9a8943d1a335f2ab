/*
 * Builds the COM-PORT-OPTION request bytes and runs the client side of the Telnet stream. Feed
 * walks the server's bytes through a five-state parser (Data, Iac, Verb, Sb, SbIac): plain bytes
 * go to AddData, option verbs go to Negotiate, and a finished sub-negotiation goes through
 * EndSubnegotiation to ComPortMessage. Negotiate and TelnetCommand queue their answers in
 * replies_, which TakeReplies hands over whole. ComPortMessage stores each server answer under a
 * rising generation. Received bytes sit in data_ with a parallel marks_ vector of error flags,
 * which TakeData drains together and compacts.
 */
#include "serial/net/rfc2217.h"

#include <algorithm>

namespace tavrel::serial::net::rfc2217 {
namespace {

// The options this client takes part in. It offers all three itself and wants BINARY and
// SUPPRESS-GO-AHEAD from the server; it refuses everything else, ECHO above all (an echoing
// server would send our own bytes back as if the line had).
bool WeOffer(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

// COM-PORT-OPTION is offered but not accepted from the server, so a server's WILL COM-PORT-OPTION
// is answered with DONT and sets comPortServerSideRefused_.
bool WeAccept(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

// Doubling 0xFF makes the receiver read it as a data byte rather than IAC. For example, a value
// 0xFF goes out as FF FF. The command code goes through here too.
void AppendEscaped(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  out->push_back(byte);
  if (byte == kIac) out->push_back(kIac);
}

// Wrapping the single value in an array sends it through ComPortCommand's escaping, the same path
// as multi-byte values.
std::vector<std::uint8_t> OneByteCommand(Command command, std::uint8_t value) {
  const std::uint8_t bytes[] = {value};
  return ComPortCommand(command, bytes);
}

// Where a compacting step pays for its copy.
constexpr std::size_t kCompactAt = 4096;

}  // namespace

// For example, SetDataSize(8) gives IAC SB 44 2 8 IAC SE. Only the closing IAC SE is left
// unescaped, since the receiver must see it as the end of the message.
std::vector<std::uint8_t> ComPortCommand(Command command, std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> out = {kIac, kSb, kOptionComPort};
  AppendEscaped(static_cast<std::uint8_t>(command), &out);
  for (std::uint8_t byte : value) AppendEscaped(byte, &out);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud) {
  // Most significant byte first. For example, 115200 (0x0001C200) gives 00 01 C2 00.
  const std::uint8_t bytes[] = {
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  return ComPortCommand(Command::SetBaudRate, bytes);
}

std::vector<std::uint8_t> SetDataSize(std::uint8_t bits) {
  return OneByteCommand(Command::SetDataSize, bits);
}

std::vector<std::uint8_t> SetParity(Parity parity) {
  return OneByteCommand(Command::SetParity, static_cast<std::uint8_t>(parity));
}

std::vector<std::uint8_t> SetStopSize(StopSize stopSize) {
  return OneByteCommand(Command::SetStopSize, static_cast<std::uint8_t>(stopSize));
}

std::vector<std::uint8_t> SetBreak(bool on) {
  return OneByteCommand(Command::SetControl, on ? kControlBreakOn : kControlBreakOff);
}

std::vector<std::uint8_t> SetLineStateMask(std::uint8_t mask) {
  return OneByteCommand(Command::SetLineStateMask, mask);
}

std::vector<std::uint8_t> PurgeData(PurgeWhat what) {
  return OneByteCommand(Command::PurgeData, static_cast<std::uint8_t>(what));
}

std::vector<std::uint8_t> QueryBaudRate() { return SetBaudRate(0); }
std::vector<std::uint8_t> QueryDataSize() { return SetDataSize(0); }
// Parity and StopSize have no code 0, so these queries pass the raw 0 to OneByteCommand instead of
// going through SetParity or SetStopSize.
std::vector<std::uint8_t> QueryParity() { return OneByteCommand(Command::SetParity, 0); }
std::vector<std::uint8_t> QueryStopSize() { return OneByteCommand(Command::SetStopSize, 0); }
// An empty value asks the server for its signature. ComPortMessage reads an empty server signature
// the same way, as a request for ours.
std::vector<std::uint8_t> QuerySignature() { return ComPortCommand(Command::Signature, {}); }

void EncodeData(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>* out) {
  // This reserves only a lower bound: each 0xFF in the data adds one more byte.
  out->reserve(out->size() + n);
  for (std::size_t i = 0; i < n; ++i) AppendEscaped(data[i], out);
}

// Each option is marked WantYes before its request goes out. The server's agreement then lands in
// Negotiate's WantYes case and is not answered again. A second call sends nothing for options
// already asked for or agreed.
std::vector<std::uint8_t> Rfc2217Client::Start() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t option : {kOptionComPort, kOptionBinary, kOptionSuppressGoAhead}) {
    if (us_[option] == OptionState::No) {
      us_[option] = OptionState::WantYes;
      out.insert(out.end(), {kIac, kWill, option});
    }
  }
  for (std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead}) {
    if (him_[option] == OptionState::No) {
      him_[option] = OptionState::WantYes;
      out.insert(out.end(), {kIac, kDo, option});
    }
  }
  return out;
}

// The parse state is kept in parse_ between calls, so a command split across chunks resumes where
// it stopped. For example, an IAC ending one chunk and a WILL starting the next still form one
// command.
void Rfc2217Client::Feed(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = data[i];
    switch (parse_) {
      case Parse::Data:
        if (byte == kIac) {
          parse_ = Parse::Iac;
        } else {
          AddData(byte);
        }
        break;
      case Parse::Iac:
        TelnetCommand(byte);
        break;
      case Parse::Verb:
        parse_ = Parse::Data;
        Negotiate(verb_, byte);
        break;
      // Bytes beyond kMaxSubnegotiation set sbOverflow_ and are dropped. Parsing stays in Sb until
      // IAC SE, so the rest of an over-long message never leaks out as serial data.
      case Parse::Sb:
        if (byte == kIac) {
          parse_ = Parse::SbIac;
        } else if (sbSize_ < sb_.size()) {
          sb_[sbSize_++] = byte;
        } else {
          sbOverflow_ = true;
        }
        break;
      case Parse::SbIac:
        if (byte == kSe) {
          parse_ = Parse::Data;
          EndSubnegotiation();
        } else if (byte == kIac) {
          parse_ = Parse::Sb;
          if (sbSize_ < sb_.size()) {
            sb_[sbSize_++] = kIac;
          } else {
            sbOverflow_ = true;
          }
        } else {
          // IAC and anything but SE or IAC cannot occur inside a sub-negotiation: the server
          // lost its IAC SE. Drop what was collected and take the byte as the command it is,
          // so that one broken message costs no more than itself.
          ++ignoredSubnegotiations_;
          TelnetCommand(byte);
        }
        break;
    }
  }
}

void Rfc2217Client::TelnetCommand(std::uint8_t byte) {
  // Going back to Data first means every case that leaves parse_ alone returns to plain data after
  // one byte.
  parse_ = Parse::Data;
  switch (byte) {
    case kIac:
      AddData(kIac);
      break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = byte;
      parse_ = Parse::Verb;
      break;
    case kSb:
      // Each SB starts a fresh message, clearing any length or overflow left from the last one.
      sbSize_ = 0;
      sbOverflow_ = false;
      parse_ = Parse::Sb;
      break;
    case kAyt:
      // A NOP tells the server we are here without putting a byte on its serial line, which
      // a text answer would.
      replies_.insert(replies_.end(), {kIac, kNop});
      break;
    default:
      // NOP, GA, DM, BRK, IP, AO, EC, EL, a stray SE, and codes that are no command: none
      // means anything to a serial data stream.
      break;
  }
}

// RFC 1143's rules without its queue (this client never changes its mind): answer a request
// only when it changes the option's state, so that two ends cannot ping-pong forever.
void Rfc2217Client::Negotiate(std::uint8_t verb, std::uint8_t option) {
  const bool enable = verb == kWill || verb == kDo;
  const bool aboutServer = verb == kWill || verb == kWont;
  OptionState& state = aboutServer ? him_[option] : us_[option];
  const std::uint8_t yes = aboutServer ? kDo : kWill;
  const std::uint8_t no = aboutServer ? kDont : kWont;
  // A disabling verb about COM-PORT-OPTION after it was once agreed marks it withdrawn for good.
  // The exception is the server's WONT answering our DONT. For example: the server says WILL 44,
  // we answer DONT, and its WONT 44 that follows is not a withdrawal.
  if (option == kOptionComPort && !enable && comPortAgreedOnce_) {
    const bool answersOurRefusal = aboutServer && comPortServerSideRefused_;
    if (!answersOurRefusal) comPortWithdrawn_ = true;
  }

  if (enable) {
    switch (state) {
      case OptionState::No:
        if (aboutServer ? WeAccept(option) : WeOffer(option)) {
          state = OptionState::Yes;
          Reply(yes, option);
        } else {
          if (aboutServer && option == kOptionComPort) comPortServerSideRefused_ = true;
          Reply(no, option);
        }
        break;
      case OptionState::WantYes:
      case OptionState::WantNo:  // a server that says yes to our no: RFC 1143 ends at Yes too
        state = OptionState::Yes;
        break;
      case OptionState::Yes:
        break;
    }
    // A DO that leaves our side at Yes clears an earlier refusal, so ServerRefusedComPortOption
    // follows the server's latest word.
    if (!aboutServer && state == OptionState::Yes) usRefused_[option] = false;
    if (option == kOptionComPort && us_[option] == OptionState::Yes) comPortAgreedOnce_ = true;
    return;
  }
  // Only a Yes state is answered when turned off. A Want state ends at No silently, because the
  // WONT or DONT is itself the answer to our request.
  switch (state) {
    case OptionState::Yes:
      state = OptionState::No;
      Reply(no, option);
      break;
    case OptionState::WantYes:
    case OptionState::WantNo:
      state = OptionState::No;
      break;
    case OptionState::No:
      break;
  }
  // Every DONT about our side counts as a refusal, even one about an option that was already off.
  if (!aboutServer) usRefused_[option] = true;
}

void Rfc2217Client::Reply(std::uint8_t verb, std::uint8_t option) {
  replies_.insert(replies_.end(), {kIac, verb, option});
}

void Rfc2217Client::EndSubnegotiation() {
  // sb_[0] is the option, sb_[1] the command code and the rest the value. COM-PORT messages that
  // arrive before our side reaches Yes are counted and dropped.
  if (sbOverflow_ || sbSize_ < 2 || sb_[0] != kOptionComPort ||
      Us(kOptionComPort) != OptionState::Yes) {
    ++ignoredSubnegotiations_;
    return;
  }
  ComPortMessage(sb_[1], std::span<const std::uint8_t>(sb_.data() + 2, sbSize_ - 2));
}

void Rfc2217Client::ComPortMessage(std::uint8_t code, std::span<const std::uint8_t> value) {
  if (code < kServerOffset) {
    ++ignoredSubnegotiations_;  // a client's command, which a server has no reason to send
    return;
  }
  // The server code minus 100 gives the command; for example, 101 is SetBaudRate. Codes from 113
  // up match no case and reach the count at the end.
  switch (static_cast<Command>(code - kServerOffset)) {
    case Command::Signature:
      // An empty value is the server asking for our signature. kSignature goes out without its
      // terminating NUL.
      if (value.empty()) {
        const std::vector<std::uint8_t> answer = ComPortCommand(
            Command::Signature,
            std::span(reinterpret_cast<const std::uint8_t*>(kSignature), sizeof kSignature - 1));
        replies_.insert(replies_.end(), answer.begin(), answer.end());
      } else {
        serverSignature_.assign(value.begin(), value.end());
      }
      return;
    case Command::SetBaudRate:
      // A wrong size breaks out of the switch to the ignored count. It does not return, unlike the
      // recorded cases.
      if (value.size() != 4) break;
      answers_.baudRate.value = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
      // generation_ is raised before it is stored, so the first answer carries 1 and 0 keeps
      // meaning "none yet".
      answers_.baudRate.generation = ++generation_;
      return;
    case Command::SetDataSize:
      return Record(&answers_.dataSize, value);
    case Command::SetParity:
      return Record(&answers_.parity, value);
    case Command::SetStopSize:
      return Record(&answers_.stopSize, value);
    case Command::SetControl:
      return Record(&answers_.control, value);
    case Command::SetLineStateMask:
      return Record(&answers_.lineStateMask, value);
    case Command::SetModemStateMask:
      return Record(&answers_.modemStateMask, value);
    case Command::PurgeData:
      return Record(&answers_.purge, value);
    case Command::NotifyModemState:
      return Record(&answers_.modemState, value);
    case Command::NotifyLineState:
      if (value.size() != 1) break;
      Record(&answers_.lineState, value);
      // Only parity, framing or break opens the window. For example, 0x04 opens it, while an
      // overrun alone (0x02) is recorded but marks nothing.
      if ((value[0] & kLineDataErrors) != 0) {
        ++lineErrorNotifications_;
        errorWindow_ = true;
      }
      return;
    case Command::FlowControlSuspend:
      outputSuspended_ = true;
      return;
    case Command::FlowControlResume:
      outputSuspended_ = false;
      return;
  }
  ++ignoredSubnegotiations_;
}

void Rfc2217Client::Record(Answer<std::uint8_t>* answer, std::span<const std::uint8_t> value) {
  if (value.size() != 1) {
    ++ignoredSubnegotiations_;
    return;
  }
  answer->value = value[0];
  answer->generation = ++generation_;
}

void Rfc2217Client::AddData(std::uint8_t byte) {
  // marks_ grows in step with data_, holding one flag per received byte.
  data_.push_back(byte);
  marks_.push_back(errorWindow_ ? 1 : 0);
}

std::vector<std::uint8_t> Rfc2217Client::TakeReplies() {
  std::vector<std::uint8_t> out;
  // The swap leaves replies_ empty, so each reply is handed over once.
  out.swap(replies_);
  return out;
}

std::size_t Rfc2217Client::TakeData(std::uint8_t* data, std::uint8_t* errors, std::size_t max) {
  const std::size_t count = std::min(max, PendingData());
  bool tookMarked = false;
  for (std::size_t i = 0; i < count; ++i) {
    data[i] = data_[taken_ + i];
    tookMarked = tookMarked || marks_[taken_ + i] != 0;
    if (errors != nullptr) errors[i] = marks_[taken_ + i];
  }
  taken_ += count;
  // The window closes only when a marked byte is taken. A window opened after the last pending
  // byte therefore stays open for the next byte to arrive.
  if (tookMarked) errorWindow_ = false;
  if (taken_ == data_.size()) {
    data_.clear();
    marks_.clear();
    taken_ = 0;
  } else if (taken_ >= kCompactAt && taken_ * 2 >= data_.size()) {
    const auto offset = static_cast<std::ptrdiff_t>(taken_);
    data_.erase(data_.begin(), data_.begin() + offset);
    marks_.erase(marks_.begin(), marks_.begin() + offset);
    taken_ = 0;
  }
  return count;
}

void Rfc2217Client::DiscardData() {
  // This drops both vectors and closes the window, so no later byte inherits a mark meant for
  // discarded data.
  data_.clear();
  marks_.clear();
  taken_ = 0;
  errorWindow_ = false;
}

}  // namespace tavrel::serial::net::rfc2217

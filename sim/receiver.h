// The simulated receiver's own packet handling: its frame decoder, the reading of a port
// configuration packet and the building of its replies. No timing and no I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace tavrel::sim {

// A receiver-side DLE framing decoder. Bytes outside a frame are dropped; DLE followed by any
// byte but DLE or ETX opens a frame with that byte as the ID (also inside a frame, which
// abandons the frame being read); DLE DLE is one 0x10 of the body; DLE ETX ends the frame.
// A body longer than kMaxBody drops the frame.
class FrameDecoder {
 public:
  static constexpr std::size_t kMaxBody = 255;

  // Takes one byte; true when it completed a frame, readable through Id() and Body() until
  // the next call.
  bool Feed(std::uint8_t byte);
  std::uint8_t Id() const { return id_; }
  const std::vector<std::uint8_t>& Body() const { return body_; }
  void Reset();

 private:
  enum class State : std::uint8_t { Outside, OutsideDle, Inside, InsideDle };
  State state_ = State::Outside;
  std::uint8_t id_ = 0;
  std::vector<std::uint8_t> body_;
};

// Baud rates named by configuration codes 1 to 9.
inline constexpr std::int32_t kConfigBaudRates[9] = {110,  300,  600,   1200, 2400,
                                                     4800, 9600, 19200, 38400};

// Reads the settings out of a port configuration packet's body (the 10 bytes after the ID
// 0xBC: FF, baud code, baud code, data-bits code, parity code, stop-bits code, 00, 2, 2, 00).
// Only the first baud code and the three codes after the second are read; the other bytes are
// the PC's fixed values and carry nothing the receiver needs. Empty on success; otherwise what
// is wrong, and *settings is untouched.
std::string DecodePortConfig(const std::uint8_t* body, std::size_t length, LineSettings* settings);

// The packet (ID first, then body) that answers a probe under the given fault; empty for
// ReplyFault::Silent.
std::vector<std::uint8_t> ReplyPacket(ReplyFault fault);

// The packet's frame on the wire: 10, the bytes with each 10 doubled, 10 03.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& packet);

}  // namespace tavrel::sim

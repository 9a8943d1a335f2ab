/*
 * Receiver-side packet handling with no timing or I/O. FrameDecoder rebuilds frames one byte at a
 * time with a four-state machine and keeps the last frame's ID and body for the caller.
 * DecodePortConfig checks a configuration body and writes the settings only after every code
 * passes. ReplyPacket builds the probe reply under a fault, and Frame wraps any packet in DLE
 * framing for the wire.
 */
#include "sim/receiver.h"

#include "link/packet_link.h"

namespace tavrel::sim {

using namespace tavrel::link;
namespace {

// One above the probe reply's ID; it is the ID that ReplyFault::WrongId answers with.
constexpr std::uint8_t kWrongReplyId = kProbeReplyId + 1;
constexpr std::uint8_t kDataBits8Code = 3;

}  // namespace

bool FrameDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Outside:
      if (byte == kDle) state_ = State::OutsideDle;
      return false;
    case State::OutsideDle:
      if (byte == kDle || byte == kEtx) {
        state_ = State::Outside;  // a stuffed byte or a trailer with no frame open
      } else {
        id_ = byte;
        body_.clear();
        state_ = State::Inside;
      }
      return false;
    case State::Inside:
      if (byte == kDle) {
        state_ = State::InsideDle;
      } else if (body_.size() < kMaxBody) {
        body_.push_back(byte);
      } else {
        state_ = State::Outside;  // too long for the receiver's buffer
      }
      return false;
    case State::InsideDle:
      if (byte == kEtx) {
        state_ = State::Outside;
        return true;
      }
      if (byte == kDle) {
        // A stuffed DLE counts against kMaxBody like any other body byte.
        if (body_.size() < kMaxBody) {
          body_.push_back(byte);
          state_ = State::Inside;
        } else {
          state_ = State::Outside;
        }
        return false;
      }
      // An unstuffed DLE inside a frame: the frame was cut, and this is the next one's ID.
      id_ = byte;
      body_.clear();
      state_ = State::Inside;
      return false;
  }
  return false;
}

// id_ keeps its old value; the next opened frame overwrites it.
void FrameDecoder::Reset() {
  state_ = State::Outside;
  body_.clear();
}

std::string DecodePortConfig(const std::uint8_t* body, std::size_t length, LineSettings* settings) {
  // The length is checked first, so the reads of indexes 1 to 5 stay in range.
  if (length != 10) {
    return "a configuration packet's body has 10 bytes, not " + std::to_string(length);
  }
  const std::uint8_t baudCode = body[1];
  const std::uint8_t dataBitsCode = body[3];
  const std::uint8_t parityCode = body[4];
  const std::uint8_t stopBitsCode = body[5];
  if (baudCode < 1 || baudCode > 9) {
    return "baud-rate code " + std::to_string(baudCode) + " is not 1 to 9";
  }
  if (dataBitsCode != kDataBits8Code) {
    return "data-bits code " + std::to_string(dataBitsCode) + " is not 3 (8 bits)";
  }
  if (parityCode > 2) return "parity code " + std::to_string(parityCode) + " is not 0 to 2";
  if (stopBitsCode > 1) {
    return "stop-bits code " + std::to_string(stopBitsCode) + " is not 0 or 1";
  }
  // Code 7 gives kConfigBaudRates[6], which is 9600. Stop-bits code 0 gives 1 stop bit and code 1
  // gives 2; parity codes 0 to 2 map to None, Odd and Even.
  settings->baudRate = kConfigBaudRates[baudCode - 1];
  settings->dataBits = 8;
  settings->parity = static_cast<Parity>(parityCode);
  settings->stopBits = stopBitsCode + 1;
  return {};
}

std::vector<std::uint8_t> ReplyPacket(ReplyFault fault) {
  if (fault == ReplyFault::Silent) return {};
  // The body is 10 bytes, so ShortBody gives a 10-byte packet and LongBody a 12-byte one.
  std::size_t length = sizeof kReplyBody;
  if (fault == ReplyFault::ShortBody) length -= 1;
  std::vector<std::uint8_t> packet(1 + length);
  packet[0] = fault == ReplyFault::WrongId ? kWrongReplyId : kProbeReplyId;
  for (std::size_t i = 0; i < length; ++i) packet[1 + i] = kReplyBody[i];
  if (fault == ReplyFault::LongBody) packet.push_back(0x5A);
  return packet;
}

std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> frame;
  // The reserve covers the worst case, where every byte is doubled. The normal reply is 11 packet
  // bytes with one 0x10, which comes to 12 + 3 = 15 bytes.
  frame.reserve(packet.size() * 2 + 3);
  frame.push_back(kDle);
  for (std::uint8_t b : packet) {
    if (b == kDle) frame.push_back(kDle);
    frame.push_back(b);
  }
  frame.push_back(kDle);
  frame.push_back(kEtx);
  return frame;
}

}  // namespace tavrel::sim

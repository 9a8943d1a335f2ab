// Feeds the frame decoder arbitrary byte streams, cut into chunks the input chooses, and
// checks the record's invariants after every step. Then frames the input as a packet and
// checks that the decoder gives exactly that packet back.
//
// Input layout: repeated [h][chunk bytes]; the chunk is h + 1 bytes long (4096 when h is
// 0xFF), cut short at the end of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/packet_link.h"
#include "link/receiver_flag.h"

using namespace tavrel::link;

namespace {

PacketLink link;
std::uint8_t found;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckRecord(std::uint32_t fetched) {
  Check(link.BodyLength >= 0 && link.BodyLength <= kBodySize);
  Check(link.DleSeen == 0 || link.DleSeen == 1);
  Check(link.PacketLength < static_cast<std::uint32_t>(kBodySize));
  Check(link.PacketId <= 0xFF);
  Check(link.ReadPos >= 0 && static_cast<std::uint32_t>(link.ReadPos) + link.RawLeft == fetched);
}

// Decodes one chunk as a poll does, calling the probe-reply dispatcher on each completion.
// Returns the number of packets completed.
int DecodeChunk(const std::uint8_t* bytes, std::uint32_t count) {
  std::memcpy(link.RawBuffer, bytes, count);
  link.ReadPos = 0;
  link.RawLeft = count;
  int completed = 0;
  while (link.RawLeft > 0) {
    const std::uint32_t lengthBefore = link.PacketLength;
    const int result = DecodeByte(&link);
    Check(result == 0 || result == 1);
    CheckRecord(count);
    if (result == 1) {
      ++completed;
      found = 0;
      OnPacket(&link);
      const bool reply = link.PacketId == kProbeReplyId && link.PacketLength == kProbeReplyLength;
      Check(found == (reply ? 1 : 0));
    } else {
      Check(link.PacketLength == lengthBefore);
    }
  }
  Check(link.ReadPos == static_cast<std::int32_t>(count));
  link.ReadPos = 0;
  return completed;
}

void RoundTrip(const std::uint8_t* packet, std::size_t size) {
  if (size == 0 || packet[0] == kDle || packet[0] == kEtx) return;  // IDs no frame can carry
  std::uint8_t frame[kFrameBufferSize];
  const std::int32_t frameSize = BuildFrame(static_cast<std::int32_t>(size), packet, frame);
  std::size_t dles = 0;
  for (std::size_t i = 0; i < size; ++i) dles += packet[i] == kDle ? 1 : 0;
  if (size + dles + 3 > static_cast<std::size_t>(kFrameBufferSize)) {
    Check(frameSize == 0);
    return;
  }
  Check(frameSize == static_cast<std::int32_t>(size + dles + 3));
  // A frame is recognised from any state but a pending DLE, whatever went before it.
  if (link.DleSeen != 0) {
    std::memset(&link, 0, sizeof link);
    BindReceiverFound(&link, &found);
  }
  Check(DecodeChunk(frame, static_cast<std::uint32_t>(frameSize)) == 1);
  Check(link.PacketId == packet[0]);
  Check(link.PacketLength == size - 1);
  Check(std::memcmp(link.Body, packet + 1, size - 1) == 0);
  Check(link.BodyLength == 0 && link.DleSeen == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::memset(&link, 0, sizeof link);
  BindReceiverFound(&link, &found);

  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t header = data[pos++];
    std::size_t chunk = header == 0xFF ? kRawBufferSize : std::size_t{header} + 1;
    if (chunk > size - pos) chunk = size - pos;
    DecodeChunk(data + pos, static_cast<std::uint32_t>(chunk));
    pos += chunk;
  }

  RoundTrip(data, size);
  BindReceiverFound(&link, nullptr);
  return 0;
}

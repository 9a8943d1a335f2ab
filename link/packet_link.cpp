#include "link/packet_link.h"

#include "serial/serial.h"

namespace tavrel::link {

using namespace tavrel::serial;

namespace {
// Buffered mode with 4096-byte receive ring and transmit buffer.
constexpr std::int32_t kLinkPortBufferSize = 4096;

// The serial library addresses ports by an 8-bit number; the link keeps a wider field.
PortNumber LinkPort(std::int32_t port) { return static_cast<PortNumber>(port); }
}  // namespace

bool PacketLinkOpen(PacketLink* link, std::int32_t port, std::int32_t baudRate,
                    std::int32_t dataBits, std::uint8_t parity, std::uint8_t stopBits) {
  // PacketId goes too: a DLE ETX after the reopen would otherwise complete a packet under an ID
  // read before it, a frame stitched from two streams that no receiver ever sent.
  link->ReadPos = 0;
  link->RawLeft = 0;
  link->PacketLength = 0;
  link->SpoiledReplies = 0;
  PacketLinkDiscardPartial(link);
  link->Port = port;
  const bool opened = SerialOpen(LinkPort(port), kPortBuffered, kLinkPortBufferSize, baudRate,
                                 parity, dataBits, stopBits);
  link->RxGeneration = SerialRxGeneration(LinkPort(port));
  return opened;
}

void PacketLinkDiscardPartial(PacketLink* link) {
  link->BodyLength = 0;
  link->DleSeen = 0;
  link->DleErrored = 0;
  link->FrameSpoiled = 0;
  link->PacketId = 0;
}

std::uint16_t ReadChunk(std::uint8_t* buffer, std::uint16_t maxCount, std::int32_t port,
                        std::uint8_t* errors) {
  // A fixed number of attempts rather than "until empty": the I/O thread may add bytes while
  // we read, and an empty ring is no reason to stop early.
  std::uint16_t stored = 0;
  const PortNumber portNumber = LinkPort(port);
  for (std::uint32_t attempt = 0; attempt < maxCount; ++attempt) {
    std::uint8_t byte = 0;
    bool errored = false;
    if (SerialGetByteChecked(portNumber, &byte, &errored)) {
      buffer[stored] = byte;
      if (errors != nullptr) errors[stored] = errored ? 1 : 0;
      ++stored;
    }
  }
  return stored;
}

int DecodeByte(PacketLink* link) {
  // Nothing left in the chunk: leave the record as it is rather than read past what was fetched.
  if (link->RawLeft == 0 || link->ReadPos < 0 || link->ReadPos >= kRawBufferSize) {
    return 0;
  }
  const std::uint8_t byte = link->RawBuffer[link->ReadPos];
  const bool errored = link->RawErrors[link->ReadPos] != 0;
  ++link->ReadPos;
  --link->RawLeft;
  if (errored) link->FrameSpoiled = 1;

  // A body that has filled Body is dropped before this byte is looked at, so no store below
  // can land past the end of Body.
  if (link->BodyLength >= kBodySize || link->BodyLength < 0) {
    link->BodyLength = 0;
    link->PacketId = 0;
    link->DleSeen = 0;
  }

  if (link->DleSeen == 0) {
    if (byte == kDle) {
      link->DleSeen = 1;
      link->DleErrored = errored ? 1 : 0;
      return 0;
    }
    // Bytes between frames land here too; the next ID byte throws them away.
    link->Body[link->BodyLength] = byte;
    ++link->BodyLength;
    return 0;
  }

  const bool dleErrored = link->DleErrored != 0;
  link->DleSeen = 0;
  link->DleErrored = 0;
  if (byte == kDle) {
    link->Body[link->BodyLength] = kDle;
    ++link->BodyLength;
    return 0;
  }
  if (byte == kEtx) {
    // PacketId is kept: an ETX without a fresh ID completes under the previous one.
    link->PacketLength = static_cast<std::uint32_t>(link->BodyLength);
    link->BodyLength = 0;
    const bool spoiled = link->FrameSpoiled != 0;
    link->FrameSpoiled = 0;
    if (link->FrameTap != nullptr) {
      link->FrameTap->OnFrame(link->PacketId, link->Body, link->PacketLength, spoiled);
    }
    if (spoiled && link->PacketId == kProbeReplyId && link->PacketLength == kProbeReplyLength) {
      ++link->SpoiledReplies;
    }
    return spoiled ? 0 : 1;
  }
  // A new packet begins with its ID; a line error before it belongs to the one before.
  link->PacketId = byte;
  link->BodyLength = 0;
  link->FrameSpoiled = errored || dleErrored ? 1 : 0;
  return 0;
}

void PacketLinkPoll(PacketLink* link, PacketHandler handler) {
  // ReadPos is 0 between polls already; starting from 0 keeps ReadPos + RawLeft within the
  // chunk even if a caller left the record in another state.
  link->ReadPos = 0;
  // Everything fetched below arrived after the last cut of the port's stream, since the cuts
  // happen on this thread; a frame begun before it ends here.
  const std::uint32_t generation = SerialRxGeneration(LinkPort(link->Port));
  if (generation != link->RxGeneration) {
    PacketLinkDiscardPartial(link);
    link->RxGeneration = generation;
  }
  link->RawLeft = ReadChunk(link->RawBuffer, kRawBufferSize, link->Port, link->RawErrors);
  while (link->RawLeft > 0) {
    if (DecodeByte(link) > 0 && handler != nullptr) {
      handler(link);
    }
  }
  link->ReadPos = 0;
}

std::int32_t BuildFrame(std::int32_t length, const std::uint8_t* bytes,
                        std::uint8_t frame[kFrameBufferSize]) {
  constexpr std::int32_t kOverhead = 3;  // leading DLE, trailing DLE ETX
  if (bytes == nullptr || length < 1 || length > kFrameBufferSize - kOverhead) {
    return 0;
  }
  std::int32_t dles = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    if (bytes[i] == kDle) {
      ++dles;
    }
  }
  const std::int32_t size = length + dles + kOverhead;
  if (size > kFrameBufferSize) {
    return 0;
  }
  std::int32_t pos = 0;
  frame[pos++] = kDle;
  for (std::int32_t i = 0; i < length; ++i) {
    if (bytes[i] == kDle) {
      frame[pos++] = kDle;
    }
    frame[pos++] = bytes[i];
  }
  frame[pos++] = kDle;
  frame[pos++] = kEtx;
  return size;
}

void PacketLinkSend(std::int32_t length, const std::uint8_t* bytes, PacketLink* link) {
  // The whole frame is laid out before the first byte is queued, so a packet too large for the
  // frame buffer sends nothing rather than a cut frame.
  std::uint8_t frame[kFrameBufferSize];
  const std::int32_t size = BuildFrame(length, bytes, frame);
  if (size <= 0) return;
  const PortNumber port = LinkPort(link->Port);
  // Queued in one go: were the bytes put one by one, the I/O thread could take the first ones
  // between two puts and send the frame in pieces. Refused bytes are dropped, as one put each
  // would drop them; nothing waits for the wire.
  SerialPutBytes(port, frame, size);
  // The whole frame is queued: let it leave now rather than at the I/O thread's next pass.
  SerialFlushTx(port);
}

void SendProbe(PacketLink* link) {
  const std::uint8_t probe[1] = {kProbeId};
  PacketLinkSend(1, probe, link);
}

void OnPacket(PacketLink* link) {
  if (link->PacketId == kProbeReplyId) {
    OnProbeReply(link, link->Body, link->PacketLength);
  }
}

void OnProbeReply(PacketLink* link, const std::uint8_t* /*body*/, std::uint32_t length) {
  // Only the length is checked; the reply's content means nothing to detection.
  if (length != kProbeReplyLength) {
    return;
  }
  if (link->ProbeReplied != nullptr) {
    link->ProbeReplied(link->Owner);
  }
}

}  // namespace tavrel::link

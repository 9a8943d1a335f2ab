// Framed packets over one buffered serial port: DLE stuffing with a DLE ETX trailer on the
// way out, a byte-at-a-time decoder on the way in. A link record belongs to one run on one port
// (the run's ReceiverLink) and is touched by that run's thread alone; runs on other ports have
// records of their own, so any number of them can work side by side.
#pragma once

#include <cstdint>

namespace tavrel::link {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kProbeId = 0x1F;
inline constexpr std::uint8_t kProbeReplyId = 0x45;
inline constexpr std::uint32_t kProbeReplyLength = 10;

inline constexpr int kRawBufferSize = 4096;
inline constexpr int kBodySize = 512;
inline constexpr int kFrameBufferSize = 512;

// Sees every frame the decoder completes, also one spoiled by a line error (which reaches no
// packet handler): for a wire trace. Called on the thread that polls, during the poll.
class PacketFrameTap {
 public:
  virtual void OnFrame(std::uint32_t packetId, const std::uint8_t* body, std::uint32_t length,
                       bool spoiled) = 0;

 protected:
  ~PacketFrameTap() = default;
};

struct PacketLink {
  std::int32_t ReadPos;        // next byte of RawBuffer to decode; 0 between polls
  std::int32_t BodyLength;     // body bytes stored for the packet being assembled
  std::uint32_t RawLeft;       // bytes of the current chunk not yet decoded
  std::uint32_t PacketLength;  // body length of the packet completed last
  std::int32_t DleSeen;        // 1: the previous byte was an unpaired DLE
  std::int32_t Port;           // port number; the serial library gets its low 8 bits
  std::uint32_t PacketId;      // ID of the packet being assembled or completed last
  std::uint8_t RawBuffer[kRawBufferSize];
  std::uint8_t Body[kBodySize];
  // Beside RawBuffer: 1 for a byte that arrived with a line error (parity, framing, break).
  std::uint8_t RawErrors[kRawBufferSize];
  // 1 while the packet being assembled holds such a byte: it is no packet the receiver sent,
  // and completing it calls no handler.
  std::int32_t FrameSpoiled;
  // 1 when the unpaired DLE of DleSeen arrived with a line error.
  std::int32_t DleErrored;
  // Who the link works for: OnProbeReply calls ProbeReplied(Owner). A handler is given only the
  // link, so this is how a reply reaches the run that owns the link (its ReceiverFound) without
  // anything global; null leaves a reply unheard. PacketLinkOpen keeps both.
  void* Owner;
  void (*ProbeReplied)(void* owner);
  // Told of every completed frame when set; a zeroed record has none. PacketLinkOpen keeps it.
  PacketFrameTap* FrameTap;
  // Probe replies (ID 0x45, a 10-byte body) that completed spoiled by a line error, counted
  // from 0 at each open: a receiver that answered where it cannot be read cleanly. No handler
  // hears of them.
  std::uint32_t SpoiledReplies;
  // The port's SerialRxGeneration when the bytes decoded last were fetched. When a poll finds
  // it moved (the port reopened, switched settings or purged its input), what was part-read
  // before is dropped: it cannot belong to a frame that goes on after the cut.
  std::uint32_t RxGeneration;
};

// Called once per decoded packet; PacketId, PacketLength and Body are valid during the call.
using PacketHandler = void (*)(PacketLink* link);

// Resets the decoder (PacketId included: nothing read before a reopen completes a frame after
// it) and opens the port buffered with 4096-byte buffers. Note the order: data bits before
// parity here, after it in SerialOpen.
bool PacketLinkOpen(PacketLink* link, std::int32_t port, std::int32_t baudRate,
                    std::int32_t dataBits, std::uint8_t parity, std::uint8_t stopBits);

// Fetches what the port has received and calls handler once per completed packet. A packet
// that holds a byte received with a line error is dropped: at the wrong parity or word length
// a reply can decode whole and still be no reply. A frame part-read when the port's received
// stream was cut since the last poll (SerialRxGeneration) is dropped first.
void PacketLinkPoll(PacketLink* link, PacketHandler handler);

// Drops the frame being assembled, and the ID of the last one: the next bytes are decoded as
// if the link had just opened, so a DLE ETX with no ID before it completes a packet of ID 0.
// PacketLength keeps the length of the packet completed last; the chunk in RawBuffer is left.
void PacketLinkDiscardPartial(PacketLink* link);

// Frames length bytes (ID first, then body) and queues the frame on the link's port, whole (one
// hold of the port's lock, so the port's I/O thread hands it to the device in one write). A
// packet whose frame would not fit kFrameBufferSize bytes is not sent at all.
void PacketLinkSend(std::int32_t length, const std::uint8_t* bytes, PacketLink* link);

// Lays out the frame of length bytes (ID first): DLE, the bytes with every DLE doubled, DLE
// ETX. Returns the frame size, or 0 when length is below 1 or the frame would exceed
// kFrameBufferSize bytes; nothing is written to frame then.
std::int32_t BuildFrame(std::int32_t length, const std::uint8_t* bytes,
                        std::uint8_t frame[kFrameBufferSize]);

// Exposed for tests: one chunk fetch and one decoder step. errors, when given, receives the
// line-error flag of each byte fetched.
std::uint16_t ReadChunk(std::uint8_t* buffer, std::uint16_t maxCount, std::int32_t port,
                        std::uint8_t* errors = nullptr);
// Decodes the next byte of the chunk; 1 when it completes a packet free of line errors (a
// spoiled packet completes silently), else 0.
int DecodeByte(PacketLink* link);

// The probe (ID 0x1F, no body), framed and queued on the link's port.
void SendProbe(PacketLink* link);
// The PacketHandler of the scan and the set: passes a probe reply on to OnProbeReply.
void OnPacket(PacketLink* link);
// A reply of the right length tells the link's owner (ProbeReplied); any other does nothing.
void OnProbeReply(PacketLink* link, const std::uint8_t* body, std::uint32_t length);

}  // namespace tavrel::link

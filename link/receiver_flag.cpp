/*
 * Binds a link's probe-reply callback to a byte flag through the link's Owner pointer.
 * BoundReceiverFound recognises this binding by comparing the callback with SetFlag.
 */
#include "link/receiver_flag.h"

#include "link/packet_link.h"

namespace tavrel::link {

namespace {
void SetFlag(void* flag) { *static_cast<std::uint8_t*>(flag) = 1; }
}  // namespace

void BindReceiverFound(PacketLink* link, std::uint8_t* flag) {
  link->Owner = flag;
  link->ProbeReplied = flag != nullptr ? SetFlag : nullptr;
}

std::uint8_t* BoundReceiverFound(const PacketLink* link) {
  return link->ProbeReplied == SetFlag ? static_cast<std::uint8_t*>(link->Owner) : nullptr;
}

}  // namespace tavrel::link

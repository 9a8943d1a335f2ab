// The simplest owner of a link: a flag that a probe reply sets. The detector's run binds its
// ReceiverFound to its own link this way, so the reply handler sets the very byte that run
// tests, and a run on another port, with a link of its own, never sees it.
#pragma once

#include <cstdint>

namespace tavrel::link {

struct PacketLink;

// Makes a probe reply on `link` set *flag to 1; nullptr unbinds.
void BindReceiverFound(PacketLink* link, std::uint8_t* flag);
// The flag bound to `link`, or nullptr when none is (or the link has another kind of owner).
std::uint8_t* BoundReceiverFound(const PacketLink* link);

}  // namespace tavrel::link

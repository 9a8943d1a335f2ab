#include "link/receiver_flag.h"

namespace {
// Set only from the user interface thread, like everything else in the link.
std::uint8_t* receiverFound = nullptr;
}  // namespace

void BindReceiverFound(std::uint8_t* flag) { receiverFound = flag; }

std::uint8_t* BoundReceiverFound() { return receiverFound; }

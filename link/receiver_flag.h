// Where the probe-reply handler finds the detector's ReceiverFound flag. The detector owns
// the flag and binds its address here, so the link sets the very byte the scan tests without
// depending on the detector or on the windows.
#pragma once

#include <cstdint>

void BindReceiverFound(std::uint8_t* flag);  // nullptr unbinds
std::uint8_t* BoundReceiverFound();

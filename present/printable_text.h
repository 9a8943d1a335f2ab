// Text from outside the program (a device's USB strings, names found in folders, the OS's own
// words) made safe to show on a terminal or in a window: a byte that would act on the display
// instead of being shown (an escape sequence, a carriage return, a bell) is replaced.
#pragma once

#include <string>
#include <string_view>

// text with each control character (C0, DEL and, as UTF-8, C1) and each byte that is not part
// of valid UTF-8 replaced by U+FFFD; everything else as it was.
namespace tavrel::present {

std::string PrintableText(std::string_view text);

}  // namespace tavrel::present

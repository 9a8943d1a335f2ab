// The text of the remembered-settings file (remembered_settings.h), apart from the file: what a
// text holds and the text that holds given entries. Reading the text back gives what was
// written, which keeps a port's entry the same through every other port's update.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "detector/settings_tables.h"

namespace tavrel::detector {

struct RememberedEntries {
  std::map<std::string, LineSettings> ports;  // the last line for a port wins
  int garbledLines = 0;  // lines that are neither blank, a comment nor an entry
};

// Every entry in text; blank lines and lines starting with '#' are skipped, lines ending in CR
// LF read as lines ending in LF.
RememberedEntries ParseRememberedText(std::string_view text);

// A port name that fits on one entry's line: not empty, no control character, and not starting
// with a space or a '#'.
bool StorablePortName(std::string_view port);

// The file's text for ports: a comment, then one line per port. Every port must be storable and
// every settings a combination.
std::string RememberedText(const std::map<std::string, LineSettings>& ports);

}  // namespace tavrel::detector

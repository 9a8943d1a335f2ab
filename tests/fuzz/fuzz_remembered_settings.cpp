// Feeds the remembered-settings reader arbitrary file text and checks what must hold for any
// file a user, an editor or a crash could leave:
//   - every entry read is a combination of the settings tables under a port name that the
//     writer can keep on one line;
//   - a line is an entry or is counted as unreadable, never both, and blank lines and comments
//     are neither;
//   - what is read, written back as the program writes it, reads back as the same entries with
//     nothing unreadable, and writes the same text again: an update for one port never changes
//     another port's entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detector/remembered_settings_text.h"
#include "detector/scan_plan.h"

using namespace tavrel::detector;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const LineSettings& a, const LineSettings& b) {
  return a.BaudIndex == b.BaudIndex && a.ParityIndex == b.ParityIndex &&
         a.DataBitsIndex == b.DataBitsIndex && a.StopBitsIndex == b.StopBitsIndex;
}

bool SameEntries(const RememberedEntries& a, const RememberedEntries& b) {
  if (a.ports.size() != b.ports.size()) return false;
  for (auto i = a.ports.begin(), j = b.ports.begin(); i != a.ports.end(); ++i, ++j) {
    if (i->first != j->first || !Same(i->second, j->second)) return false;
  }
  return true;
}

// Lines that could hold an entry: not blank and not a comment, as the reader skips them.
int CandidateLines(std::string_view text) {
  int count = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(input), size);
  const RememberedEntries read = ParseRememberedText(text);

  for (const auto& [port, settings] : read.ports) {
    Check(IsCombination(settings));
    Check(StorablePortName(port));
  }
  // Several lines for one port make one entry, so entries alone can be fewer than the lines.
  Check(read.garbledLines >= 0);
  Check(static_cast<int>(read.ports.size()) + read.garbledLines <= CandidateLines(text));
  Check(read.ports.empty() || read.garbledLines < CandidateLines(text));

  const std::string written = RememberedText(read.ports);
  const RememberedEntries reread = ParseRememberedText(written);
  Check(reread.garbledLines == 0);
  Check(SameEntries(reread, read));
  Check(RememberedText(reread.ports) == written);
  return 0;
}

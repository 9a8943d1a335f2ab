/*
 * Builds the terminal's progress line from a run position and a bound on the time left.
 * DurationText turns milliseconds into whole seconds, rounded up. ProgressLine shows one of two
 * things: during a set, the chosen settings and the current step; otherwise, the combination being
 * tried, its count out of all combinations, and a bar.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "present/settings_text.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;

namespace {

constexpr int kBarWidth = 20;

}  // namespace

std::string DurationText(std::int64_t ms) {
  // Negative times count as zero, and adding 999 before dividing rounds up: 1 ms gives "1 s", and
  // 61001 ms gives 62 s, written "1 min 02 s".
  const std::int64_t seconds = (std::max<std::int64_t>(ms, 0) + 999) / 1000;
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string ProgressLine(const RunPosition& p, std::int64_t leftMs) {
  const std::string left = "at most " + DurationText(leftMs) + " left";
  // The combination number is clamped to 1 .. kCombinationCount, so the count and the bar stay in
  // range even before the first combination has been reported.
  const int current = std::clamp(p.combination, 1, kCombinationCount);
  if (p.setting) {
    return "Setting " + SettingsText(p.chosen) +
           (p.step == SetStep::SendingSettings ? ": sending it to the receiver   "
                                               : ": confirming   ") +
           left;
  }
  std::string settings = SettingsText(CombinationAt(p.plan, current));
  settings.resize(15, ' ');
  char count[16];
  std::snprintf(count, sizeof count, "%2d/%d", current, kCombinationCount);
  // The bar counts the combinations finished before the current one: at 12 of 54 it has 11 * 20 /
  // 54 = 4 marks.
  const int filled = (current - 1) * kBarWidth / kCombinationCount;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
  return "Trying " + settings + count + " [" + bar + "] " + left;
}

}  // namespace tavrel::cli

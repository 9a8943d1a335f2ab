// The wire arithmetic the scan's waits rest on.
#include "detector/wire_timing.h"

#include <gtest/gtest.h>

using namespace tavrel::detector;

namespace {

struct TimingCase {
  const char* name;
  std::int32_t baud, parity, dataBits, stopBits;
  int charBits;
  std::int64_t probeMicros;  // the 4-byte probe frame
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, CountsEveryBitOfACharacter) {
  const TimingCase& c = GetParam();
  const LineTiming t = TimingOf(c.baud, c.parity, c.dataBits, c.stopBits);
  EXPECT_EQ(t.charBits, c.charBits);
  EXPECT_EQ(WireMicros(t, kProbeFrameBytes), c.probeMicros);
}

INSTANTIATE_TEST_SUITE_P(Lines, Timing,
                         ::testing::Values(TimingCase{"At110None1", 110, 0, 8, 1, 10, 363637},
                                           TimingCase{"At110Even2", 110, 2, 8, 2, 12, 436364},
                                           TimingCase{"At9600None1", 9600, 0, 8, 1, 10, 4167},
                                           TimingCase{"At9600Odd1", 9600, 1, 8, 1, 11, 4584},
                                           TimingCase{"At38400None2", 38400, 0, 8, 2, 11, 1146},
                                           TimingCase{"At1200Odd2Seven", 1200, 1, 7, 2, 11, 36667}),
                         [](const ::testing::TestParamInfo<TimingCase>& p) {
                           return std::string(p.param.name);
                         });

// Where the wait for a reply to the last probe ends, for a probe gone at t = 1000 ms.
struct WindowCase {
  const char* name;
  std::int32_t baud;
  int latencyMs;
  std::int64_t nowMs;
  std::int64_t rxIdleMs;
  bool over;
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, EndsOnlyWhenNoReplyCanStillBeComing) {
  const WindowCase& c = GetParam();
  const ReplyWindow w = WindowAfterLastProbe(1000, TimingOf(c.baud, 0, 8, 1), c.latencyMs);
  EXPECT_EQ(ReplyWaitOver(c.nowMs, w, c.rxIdleMs), c.over)
      << "quiet at " << w.quietAtMs << ", closes at " << w.closeAtMs << ", quiet needs "
      << w.quietNeededMs;
}

// At 9600 a reply character is 1.15 ms (one stop bit more than ours): the first would be in
// by 1000 + 50 + 10 + 2 = 1062; the longest reply by 1000 + 50 + 10 + 28 = 1088.
// At 110 a character is 100 ms: quiet from 1160, closed at 3460.
INSTANTIATE_TEST_SUITE_P(
    Moments, Window,
    ::testing::Values(WindowCase{"BeforeAReplyCouldBegin", 9600, 10, 1061, 5000, false},
                      WindowCase{"QuietOnceAReplyWouldHaveBegun", 9600, 10, 1062, 5000, true},
                      WindowCase{"BytesJustArrived", 9600, 10, 1070, 3, false},
                      WindowCase{"BytesLongEnoughAgo", 9600, 10, 1070, 13, true},
                      WindowCase{"ClosedWhateverArrives", 9600, 10, 1088, 0, true},
                      WindowCase{"SlowRateStillOpen", 110, 10, 1159, 100000, false},
                      WindowCase{"SlowRateQuiet", 110, 10, 1160, 100000, true},
                      WindowCase{"SlowRateReplyArriving", 110, 10, 2500, 50, false},
                      WindowCase{"SlowRateClosed", 110, 10, 3460, 0, true},
                      WindowCase{"LatencyDelaysTheQuiet", 9600, 200, 1200, 5000, false},
                      WindowCase{"LatencyCounted", 9600, 200, 1252, 5000, true}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

}  // namespace

// A failure in words a user can act on: the device, the OS's words, and the hint that fits.
#include "present/failure_text.h"

#include <gtest/gtest.h>

using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// Each case pairs one failure with the first line its text must start with and a fragment its hint
// must contain; `name` also becomes the test's name through the lambda at the end of the
// instantiation.
struct TextCase {
  const char* name;
  SerialFailure failure;
  const char* starts;  // the first line
  const char* hint;    // a piece of the hint; "" for none
};

class FailureText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureText, NamesTheDeviceTheReasonAndTheHintThatFits) {
  const TextCase& c = GetParam();
  const std::string text = DescribeFailure(c.failure);
  // `rfind(c.starts, 0)` can only match at position 0, so this is a prefix check: "/dev/ttyS0: The
  // device is in use…" passes, while the same words later in the text do not.
  EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
  // An empty hint means the text must be a single line, so that case's `starts` carries no
  // trailing newline, unlike every case that expects a hint after it.
  if (c.hint[0] == '\0') {
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  } else {
    // The hint only has to appear somewhere, so it may follow the first line or span several
    // lines.
    EXPECT_NE(text.find(c.hint), std::string::npos) << text;
  }
}

// The expected texts put the device first with a colon and add a period to the system's words;
// with an empty device, as in NoPortChosen, the text starts with the reason itself. Both NotFound
// cases expect different hints, so the hint has to depend on more than the kind.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureText,
    ::testing::Values(
        TextCase{"MissingDevice",
                 {SerialFailureKind::NotFound, 2, "No such file or directory", "/dev/ttyUSB0"},
                 "/dev/ttyUSB0: No such file or directory.\n",
                 "ln -s /dev/ttyUSB0 ~/.config/tavrel/ports/com3"},
        TextCase{
            "Busy",
            {SerialFailureKind::Busy, 11, "The device is in use by another program", "/dev/ttyS0"},
            "/dev/ttyS0: The device is in use by another program.\n",
            "close that program"},
        TextCase{"UnknownHost",
                 {SerialFailureKind::NotFound, -2, "Name or service not known",
                  "rfc2217://nowhere.invalid:4001"},
                 "rfc2217://nowhere.invalid:4001: Name or service not known.\n",
                 "No such host"},
        TextCase{
            "ConnectionLost",
            {SerialFailureKind::Gone, 104, "Connection reset by peer", "rfc2217://127.0.0.1:4001"},
            "rfc2217://127.0.0.1:4001: Connection reset by peer.\n",
            "serial server"},
        TextCase{
            "Refused",
            {SerialFailureKind::Refused, 111, "Connection refused", "rfc2217://127.0.0.1:4001"},
            "rfc2217://127.0.0.1:4001: Connection refused.\n",
            "refused the connection"},
        TextCase{"NetworkTooSlow",
                 {SerialFailureKind::TimedOut, 0,
                  "The network round trip of 5.0 s is longer than 4 s, the most the scan can wait",
                  "rfc2217://127.0.0.1:4001"},
                 "rfc2217://127.0.0.1:4001: The network round trip of 5.0 s is longer than 4 s, "
                 "the most the scan can wait.\n",
                 "answered too late or not at all"},
        TextCase{"UnpluggedAdapter",
                 {SerialFailureKind::Gone, 5, "Input/output error", "/dev/ttyUSB0"},
                 "/dev/ttyUSB0: Input/output error.\n",
                 "cable or the adapter"},
        TextCase{"NoPortChosen",
                 {SerialFailureKind::NotFound, 0, "Port number 0 names no port (1 to 40)", ""},
                 "Port number 0 names no port (1 to 40).\n",
                 "by its number"},
        TextCase{"OtherSaysOnlyWhat",
                 {SerialFailureKind::Other, 0, "The mapping file is empty", ""},
                 "The mapping file is empty.",
                 ""}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

// A value-initialized failure must give an empty string, not even a bare newline.
TEST(FailureText, NothingFailedSaysNothing) { EXPECT_EQ(DescribeFailure({}), ""); }

}  // namespace

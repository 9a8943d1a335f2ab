// The status line's bookkeeping of a run, shared by both front ends.
#include "present/run_status.h"

#include <gtest/gtest.h>

#include "detector/scan_plan.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// Sets only the port and the scan kind; every other field of the request keeps its default.
PortRunRequest RequestOn(int port, ScanKind scan) {
  PortRunRequest request;
  request.port = static_cast<std::uint8_t>(port);
  request.scan = scan;
  return request;
}

TEST(RunStatus, FollowsTheRunFromOpeningToItsEnd) {
  RunStatus status;
  EXPECT_EQ(status.Begin(RequestOn(3, ScanKind::Full), "COM 3"), "Opening COM 3 ...");
  EXPECT_EQ(status.ScanStarted(), "Scanning COM 3 ...");
  // Indices map to text: baud index 0 gives 110, parity index 1 gives Odd, and last index 1 gives
  // 2 stop bits (0 gives 1). The count 54 is the total shown for the run.
  EXPECT_EQ(status.Combination({0, 1, 0, 1}, 4), "Trying 110 baud, Odd, 8, 2 (4 of 54)");
  EXPECT_EQ(status.LastCombination(), 4);
  EXPECT_FALSE(status.InSet());

  Outcome cancelled;
  cancelled.kind = OutcomeKind::Cancelled;
  // While scanning, a cancel names the last combination reached, here 4.
  EXPECT_EQ(status.Finished(cancelled), "Stopped at 4 of 54; COM 3 is closed");
  EXPECT_EQ(status.SetStepReached(SetStep::Confirming, {7, 2, 0, 0}),
            "Confirming at 19200 baud, Even, 8, 1");
  // Once a set step is reported, the run counts as setting the receiver, and the same cancelled
  // outcome reads differently.
  EXPECT_TRUE(status.InSet());
  EXPECT_EQ(status.Finished(cancelled), "Stopped while setting the receiver; COM 3 is closed");

  // The next run starts afresh, and names its own scan.
  EXPECT_EQ(status.Begin(RequestOn(12, ScanKind::Quick), "COM 12"), "Opening COM 12 ...");
  // Begin clears the combination count and the set flag left by the previous run.
  EXPECT_EQ(status.LastCombination(), 0);
  EXPECT_FALSE(status.InSet());
  EXPECT_EQ(status.Scan(), ScanKind::Quick);
  // A quick scan prefixes its name and writes trying in lower case.
  EXPECT_EQ(status.Combination({6, 0, 0, 0}, 1),
            "Quick scan: trying 9600 baud, None, 8, 1 (1 of 54)");
}

TEST(RunStatus, OnlyACleanEndGivesTheLineBackToThePortsDevice) {
  struct Case {
    OutcomeKind kind;
    bool skipped;
    bool failureNote;
    bool keeps;
  };
  // Each row gives the outcome kind, whether one skipped combination is added, whether a failure
  // is noted, and whether KeepsFinishedWord must answer true. A skipped entry or a failure note
  // alone turns a false into true.
  const Case cases[] = {
      {OutcomeKind::Detected, false, false, false},
      {OutcomeKind::NotFound, false, false, false},
      {OutcomeKind::SetConfirmed, false, false, false},
      {OutcomeKind::SetNotConfirmed, false, false, false},
      {OutcomeKind::SetNotConfirmed, false, true, true},
      {OutcomeKind::Detected, true, false, true},
      {OutcomeKind::Cancelled, false, false, true},
      {OutcomeKind::PortLost, false, true, true},
      {OutcomeKind::PortNotSending, false, true, true},
      {OutcomeKind::OpenFailed, false, true, true},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    outcome.kind = c.kind;
    if (c.skipped) outcome.skipped.push_back({{0, 0, 0, 0}, {}});
    if (c.failureNote) outcome.failure.kind = SerialFailureKind::Gone;
    EXPECT_EQ(KeepsFinishedWord(outcome), c.keeps) << static_cast<int>(c.kind);
  }
}

TEST(RunStatus, IdleLineNamesTheChosenPortOrItsAbsence) {
  EXPECT_EQ(PortStatus(-1), "No COM port chosen");
  // PortStatus takes a zero-based index, so 2 names COM 3. Only the prefix up to the space is
  // fixed, and the space keeps COM 3 from matching COM 30.
  EXPECT_EQ(PortStatus(2).rfind("COM 3 ", 0), 0u) << PortStatus(2);
  EXPECT_EQ(PortStatus(19).rfind("COM 20 ", 0), 0u) << PortStatus(19);
}

}  // namespace

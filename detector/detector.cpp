#include "detector/detector.h"

#include <algorithm>
#include <optional>
#include <string>

#include "detector/scan_pace.h"
#include "link/port_config.h"

namespace tavrel::detector {

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

constexpr std::uint8_t kRequestLead = 0xFF;
constexpr std::uint8_t kRequestTail = 2;
// The receiver's data-bits code for the lists' first item (8 data bits) is 3.
constexpr int kDataBitsCodeBase = 3;

bool InTable(int item, int count) { return item >= 0 && item < count; }

// How much longer than its wire time queued output may take to leave before the port counts
// as not sending: the I/O thread's 500 ms start delay, a USB adapter's or a network server's
// buffering, and a margin for a busy machine, on which the port's I/O thread may not get to
// hand the output on for seconds (seen: over 1.5 s with every core busy); the port's input
// latency (which includes a network's round trip) is added on top.
constexpr int kTxStallMarginMs = 4000;

}  // namespace

LineSettings SettingsInForce(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::SetConfirmed ? outcome.chosen : outcome.found;
}

void CancelToken::Cancel() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_.store(true);
  }
  wake_.notify_all();
}

bool CancelToken::SleepFor(int milliseconds) const {
  std::unique_lock<std::mutex> guard(mutex_);
  return wake_.wait_for(guard, std::chrono::milliseconds(std::max(milliseconds, 0)),
                        [this] { return cancelled_.load(); });
}

void CancelToken::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_.store(false);
}

// ---------------------------------------------------------------------------------------------

Detector::Detector(ReceiverPort& port) : port_(port) {
  port_.BindReceiverFound(&ReceiverFound);
  // A run probes each combination once at most, and looks at each again once at most: nothing
  // is allocated while it runs.
  probed_.reserve(kCombinationCount);
  lookedBack_.reserve(kCombinationCount);
}

Detector::~Detector() {
  // Leave the binding of a later detector on the same port alone.
  if (port_.BoundReceiverFound() == &ReceiverFound) port_.BindReceiverFound(nullptr);
}

bool Detector::Pause(int milliseconds, const CancelToken* cancel) {
  return port_.Wait(milliseconds, cancel);
}

Outcome Detector::EndLost(const LineSettings& found) {
  Outcome outcome;
  outcome.kind = OutcomeKind::PortLost;
  outcome.found = found;
  outcome.failure = port_.LastFailure(SelectedPort);
  port_.Abandon(SelectedPort);
  return outcome;
}

Outcome Detector::EndCancelled(const LineSettings& found) {
  port_.Abandon(SelectedPort);
  Outcome outcome;
  outcome.kind = OutcomeKind::Cancelled;
  outcome.found = found;
  return outcome;
}

std::optional<Outcome> Detector::EndIfStopped(Round round, const LineSettings& found) {
  if (round == Round::Lost) return EndLost(found);
  if (round == Round::NotSending) return EndNotSending(found);
  if (round == Round::Cancelled) return EndCancelled(found);
  return std::nullopt;
}

bool Detector::ConfigureTo(const LineSettings& s) {
  const bool taken =
      port_.Configure(SelectedPort, BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                      DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
  if (taken) {
    timing_ = TimingOfCombination(s);
    switchedAtMs_ = port_.NowMs();
  }
  return taken;
}

void Detector::QueueProbe() {
  const std::int64_t now = port_.NowMs();
  txDueMs_ = std::max(txDueMs_, now) + (WireMicros(timing_, kProbeFrameBytes) + 999) / 1000;
  port_.SendProbe();
}

bool Detector::TxStalled() {
  const int latency = std::max(0, port_.RxLatencyMs(SelectedPort));
  return port_.NowMs() > txDueMs_ + kTxStallMarginMs + 2 * latency;
}

Outcome Detector::EndNotSending(const LineSettings& found) {
  Outcome outcome;
  outcome.kind = OutcomeKind::PortNotSending;
  outcome.found = found;
  outcome.failure = port_.LastFailure(SelectedPort);
  const std::int32_t pending = port_.TxPendingMs(SelectedPort);
  // Not TimedOut: its hint is about networks and answers, and the outcome's own words already
  // say what to check.
  outcome.failure.kind = SerialFailureKind::Other;
  outcome.failure.code = 0;
  outcome.failure.text = "What was queued for the port had not left it " +
                         std::to_string(port_.NowMs() - txDueMs_) + " ms after it should have (" +
                         std::to_string(std::max(pending, 0)) + " ms of output still waiting)";
  port_.Abandon(SelectedPort);
  return outcome;
}

Detector::Round Detector::ProbeRound(int& tries, const LineTiming& timing,
                                     const CancelToken* cancel) {
  while (tries > 0) {
    --tries;
    QueueProbe();
    if (!Pause(kProbeReplyWaitMs, cancel)) return Round::Cancelled;
    port_.Poll();
    if (ReceiverFound != 0) return Round::Answered;
    if (port_.Lost(SelectedPort)) return Round::Lost;
  }
  return AwaitLateReply(timing, kAnswerDelayMs, WaitEnd::Paced, cancel);
}

Detector::Round Detector::BurstRound(int probes, const LineTiming& timing, int answerDelayMs,
                                     const CancelToken* cancel) {
  for (int n = 0; n < probes; ++n) QueueProbe();
  return AwaitLateReply(timing, answerDelayMs, WaitEnd::Burst, cancel);
}

Detector::Round Detector::AwaitOutputThen(WhilePausing input,
                                          const std::function<WaitStep()>& onceSent,
                                          const CancelToken* cancel) {
  for (;;) {
    const std::int32_t pending = port_.TxPendingMs(SelectedPort);
    if (pending < 0 || port_.Lost(SelectedPort)) return Round::Lost;
    int step;
    if (pending > 0) {
      // What is queued still leaves at these settings; wait for it, but not for ever: a port
      // that holds its output back ends the run.
      if (TxStalled()) return Round::NotSending;
      step = std::min(pending, kTailStepMs);
    } else {
      const WaitStep next = onceSent();
      if (next.end) return *next.end;
      step = next.pauseMs;
    }
    if (!Pause(step, cancel)) return Round::Cancelled;
    if (input == WhilePausing::LeaveInput) continue;
    port_.Poll();
    if (input == WhilePausing::DecodeUntilAnswered && ReceiverFound != 0) return Round::Answered;
  }
}

Detector::Round Detector::AwaitLateReply(const LineTiming& timing, int answerDelayMs, WaitEnd end,
                                         const CancelToken* cancel) {
  // The port's input latency as it reports it, also when long (a network's round trip): a slow
  // port makes the wait longer, never the answer different.
  const int latency = std::max(0, port_.RxLatencyMs(SelectedPort));
  const auto onceSent = [&]() -> WaitStep {
    const std::int64_t now = port_.NowMs();
    const std::int64_t gone = now - std::max(0, port_.TxIdleMs(SelectedPort));
    ReplyWindow window = WindowAfterLastProbe(gone, timing, latency, answerDelayMs);
    const std::int64_t rxIdle = port_.RxIdleMs(SelectedPort);
    bool over = false;
    switch (end) {
      case WaitEnd::Paced:
        over = ReplyWaitOver(now, window, rxIdle);
        break;
      case WaitEnd::Burst:
        over = BurstReplyWaitOver(now, window, rxIdle, now - switchedAtMs_);
        break;
      case WaitEnd::Confirmation:
        // As a burst's, each end a margin later: a reply slowed down is still taken. A reply
        // read spoiled ends it: the receiver answered, and cannot be read here.
        window.quietAtMs += kConfirmMarginMs;
        window.closeAtMs += kConfirmMarginMs;
        over = BurstReplyWaitOver(now, window, rxIdle, now - confirmingSinceMs_) ||
               port_.SpoiledReplies() != spoiledBeforeConfirming_;
        break;
    }
    if (over) return {Round::Silent};
    const std::int64_t next = now < window.quietAtMs ? window.quietAtMs : window.closeAtMs;
    return {std::nullopt, static_cast<int>(std::clamp<std::int64_t>(next - now, 1, kTailStepMs))};
  };
  return AwaitOutputThen(WhilePausing::DecodeUntilAnswered, onceSent, cancel);
}

Detector::Round Detector::AwaitTxGone(int afterMs, const CancelToken* cancel) {
  const auto onceSent = [&]() -> WaitStep {
    const std::int32_t idle = std::max(0, port_.TxIdleMs(SelectedPort));
    if (idle >= afterMs) return {Round::Silent};
    return {std::nullopt, std::min(afterMs - idle, kTailStepMs)};
  };
  return AwaitOutputThen(WhilePausing::LeaveInput, onceSent, cancel);
}

Outcome Detector::Run(const RunRequest& request, RunObserver* observer, const CancelToken* cancel) {
  SelectedPort = request.port;
  ReceiverFound = 0;
  txDueMs_ = 0;
  probed_.clear();
  lookedBack_.clear();
  const ScanPlan& plan = request.plan;

  // A cancel also reaches the waits inside the port (a network port's open and its waits for
  // the server's answers), for as long as this run lasts.
  struct CancelWatch {
    ReceiverPort& port;
    PortNumber number;
    ~CancelWatch() { port.WatchCancel(number, nullptr); }
  } cancelWatch{port_, SelectedPort};
  port_.WatchCancel(SelectedPort, cancel);

  // The full scan opens at the tables' first entries; another plan at its own first
  // combination, which it then tries without switching the rate first.
  const LineSettings openAt = plan.order.empty() ? LineSettings{0, 0, 0, 0} : plan.order.front();
  if (!port_.OpenLink(SelectedPort, BaudRateTable[openAt.BaudIndex],
                      DataBitsTable[openAt.DataBitsIndex], ParityCodeTable[openAt.ParityIndex],
                      static_cast<std::uint8_t>(StopBitsTable[openAt.StopBitsIndex]))) {
    Outcome outcome;
    // An open given up for the cancel is the run cancelled, not a port that cannot be opened.
    outcome.kind =
        cancel != nullptr && cancel->Cancelled() ? OutcomeKind::Cancelled : OutcomeKind::OpenFailed;
    outcome.scan = plan.kind;
    if (outcome.kind == OutcomeKind::OpenFailed) outcome.failure = port_.LastFailure(SelectedPort);
    return outcome;
  }
  timing_ = TimingOfCombination(openAt);
  if (observer != nullptr) observer->OnScanStarted();

  std::vector<SkippedCombination> skipped;
  // Keeps what was skipped on every way out of the scan.
  auto finish = [&](Outcome outcome) {
    outcome.scan = plan.kind;
    outcome.skipped = skipped;
    return outcome;
  };

  LineSettings found = kNothingFound;
  for (std::size_t index = 0; index < plan.order.size(); ++index) {
    const LineSettings& combination = plan.order[index];
    if (observer != nullptr) observer->OnCombination(combination, static_cast<int>(index) + 1);
    if (cancel != nullptr && cancel->Cancelled()) return finish(EndCancelled(kNothingFound));
    // The first combination is set again although the open used it: the purge that follows
    // drops whatever came in since the open. A setting the PC's port refuses is skipped:
    // probing there would probe at whatever the port still has.
    if (!ConfigureTo(combination)) {
      if (port_.Lost(SelectedPort)) return finish(EndLost(kNothingFound));
      skipped.push_back({combination, port_.LastFailure(SelectedPort)});
      continue;
    }
    if (plan.purgeAfterSwitch) port_.PurgeRx(SelectedPort);
    const LineTiming timing = TimingOfCombination(combination);
    int tries = plan.probes;
    const Round round = plan.paced ? ProbeRound(tries, timing, cancel)
                                   : BurstRound(plan.probes, timing, plan.answerDelayMs, cancel);
    if (auto end = EndIfStopped(round, kNothingFound)) return finish(*end);
    probed_.push_back({index, txDueMs_});
    if (round != Round::Answered) continue;
    // The first clean reply makes this combination a candidate, no more: the reply may be a
    // late one to a probe sent at an earlier combination.
    const Settled settled = Settle(plan, index, observer, cancel);
    if (auto end = EndIfStopped(settled.round, kNothingFound)) return finish(*end);
    if (settled.round == Round::Answered) {
      found = settled.named;
      break;
    }
    // Nothing answers here or just before: the scan goes on where it was.
    ReceiverFound = 0;
  }

  Outcome outcome;
  outcome.found = found;
  if (found.BaudIndex == kNothingFound.BaudIndex) {
    // Nothing answered; in "Set Receiver To:" mode nothing is sent either.
    outcome.kind = OutcomeKind::NotFound;
    return finish(outcome);
  }
  if (request.detectOnly) {
    outcome.kind = OutcomeKind::Detected;
    return finish(outcome);
  }
  return finish(SetReceiver(found, request.chosen, observer, cancel));
}

Outcome Detector::SetReceiver(const LineSettings& found, const LineSettings& chosen,
                              RunObserver* observer, const CancelToken* cancel) {
  Outcome outcome;
  outcome.found = found;
  outcome.chosen = chosen;
  outcome.kind = OutcomeKind::SetNotConfirmed;

  // The port is still at the combination the receiver answered. The lists always hold a
  // selection; should one ever be empty, nothing can be asked of the receiver, and indexing
  // the tables with it would read past them.
  const bool choiceValid =
      InTable(chosen.BaudIndex, kBaudCount) && InTable(chosen.DataBitsIndex, kDataBitsCount) &&
      InTable(chosen.ParityIndex, kParityCount) && InTable(chosen.StopBitsIndex, kStopBitsCount);
  if (!choiceValid) {
    ReceiverFound = 0;
    return outcome;
  }
  if (observer != nullptr) observer->OnSetStep(SetStep::SendingSettings, chosen);

  // Probes still queued at a slow rate leave first, so the packet goes out whole behind them.
  if (auto end = EndIfStopped(AwaitTxGone(0, cancel), found)) return *end;
  const PortConfigRequest request{
      kRequestLead,
      static_cast<std::uint8_t>(chosen.BaudIndex + 1),
      static_cast<std::uint8_t>(chosen.DataBitsIndex + kDataBitsCodeBase),
      static_cast<std::uint8_t>(chosen.ParityIndex),
      static_cast<std::uint8_t>(chosen.StopBitsIndex),
      kRequestTail,
      kRequestTail,
  };
  txDueMs_ = std::max(txDueMs_, port_.NowMs()) +
             (WireMicros(timing_, kLongestConfigFrameBytes) + 999) / 1000;
  port_.SendPortConfig(request);
  if (!Pause(kPortConfigWaitMs, cancel)) return EndCancelled(found);
  // The packet must have left the wire, and the receiver have had its time to switch, before
  // the PC's port changes under it.
  if (auto end = EndIfStopped(AwaitTxGone(kAnswerDelayMs, cancel), found)) return *end;
  // Holds the port without discarding anything still on its way out.
  port_.TxSettle(SelectedPort);
  if (!ConfigureTo(chosen)) {
    // The PC's port cannot take the new settings: whatever answers now does not confirm them,
    // and the receiver may well still be at its old ones.
    if (port_.Lost(SelectedPort)) return EndLost(found);
    outcome.failure = port_.LastFailure(SelectedPort);
    return outcome;
  }
  if (!Pause(kPortConfigWaitMs, cancel)) return EndCancelled(found);
  ReceiverFound = 0;
  port_.PurgeRx(SelectedPort);
  if (observer != nullptr) observer->OnSetStep(SetStep::Confirming, chosen);

  // A reply during the tries may be a late one from the old settings (over a network, bytes
  // sent before the switch can still arrive clean after it): the new settings are confirmed only
  // by a reply to a probe sent once the line has fallen quiet at them.
  const LineTiming timing = TimingOfCombination(chosen);
  int tries = kConfirmationTries;
  for (;;) {
    Round round = ProbeRound(tries, timing, cancel);
    if (auto end = EndIfStopped(round, found)) return *end;
    if (round != Round::Answered) break;
    round = Confirm(chosen, kAnswerDelayMs, false, cancel);
    if (auto end = EndIfStopped(round, found)) return *end;
    if (round == Round::Answered) {
      outcome.kind = OutcomeKind::SetConfirmed;
      break;
    }
    ReceiverFound = 0;
    if (tries == 0) break;
  }
  return outcome;
}

}  // namespace tavrel::detector

// Which combination a reply names. A probe reply carries nothing that says which probe it
// answers, and a late one (a machine or receiver slowed down, a network's round trip) arrives
// while a later combination is in force. So the first clean reply only makes the combination
// in force a candidate, and a combination is named when:
//   - one more probe, sent there once the line has been quiet long enough for everything still
//     on its way from earlier probes to have come in, is answered as well; and
//   - it is the first of the combinations at its baud rate that answer one after the other in
//     table order up to it, which is what the full scan, trying them in that order, names (a
//     UART checks only the first stop bit, so a receiver at 8 1 answers at 8 2 as well).
// When the candidate's own probe is not answered, its reply was a late one: the combinations
// probed shortly before it are tried again, the nearest first.
#include <algorithm>
#include <optional>

#include "detector/detector.h"
#include "detector/scan_pace.h"

namespace tavrel::detector {

namespace {

bool Same(const LineSettings& a, const LineSettings& b) {
  return a.BaudIndex == b.BaudIndex && a.ParityIndex == b.ParityIndex &&
         a.DataBitsIndex == b.DataBitsIndex && a.StopBitsIndex == b.StopBitsIndex;
}

// The combination just before `s` in table order, at the same baud rate; none before the first.
std::optional<LineSettings> PreviousAtSameRate(const LineSettings& s) {
  LineSettings p = s;
  if (--p.StopBitsIndex >= 0) return p;
  p.StopBitsIndex = kStopBitsCount - 1;
  if (--p.DataBitsIndex >= 0) return p;
  p.DataBitsIndex = kDataBitsCount - 1;
  if (--p.ParityIndex >= 0) return p;
  return std::nullopt;
}

// Its place in the plan's order, as the observer counts (1-based).
int PlanNumber(const ScanPlan& plan, const LineSettings& s) {
  for (std::size_t i = 0; i < plan.order.size(); ++i)
    if (Same(plan.order[i], s)) return static_cast<int>(i) + 1;
  return CombinationNumber(s);
}

}  // namespace

Detector::Settled Detector::Settle(const ScanPlan& plan, std::size_t index, RunObserver* observer,
                                   const CancelToken* cancel) {
  const LineSettings candidate = plan.order[index];
  const std::int64_t heardAtMs = port_.NowMs();
  Round round = Confirm(candidate, plan.answerDelayMs, false, cancel);
  if (round == Round::Answered) return NameEarliest(plan, candidate, observer, cancel);
  if (round != Round::Silent) return {round, kNothingFound};

  // The reply answered none of the probes sent here: it was on its way from before.
  return LookBack(plan, index, heardAtMs, observer, cancel);
}

Detector::Settled Detector::LookBack(const ScanPlan& plan, std::size_t index,
                                     std::int64_t heardAtMs, RunObserver* observer,
                                     const CancelToken* cancel) {
  const int latency = std::max(0, port_.RxLatencyMs(SelectedPort));
  bool nearest = true;
  for (auto it = probed_.rbegin(); it != probed_.rend(); ++it) {
    if (it->index == index) continue;
    const LineSettings earlier = plan.order[it->index];
    const ReplyWindow window = WindowAfterLastProbe(
        it->lastProbeGoneMs, TimingOfCombination(earlier), latency, plan.answerDelayMs);
    if (!nearest && heardAtMs > window.closeAtMs + kLateReplyHorizonMs + latency) break;
    nearest = false;
    if (std::find(lookedBack_.begin(), lookedBack_.end(), it->index) != lookedBack_.end()) {
      continue;
    }
    if (!Revisit(plan, earlier, observer)) {
      if (port_.Lost(SelectedPort)) return {Round::Lost, kNothingFound};
      continue;
    }
    const Round round = Confirm(earlier, plan.answerDelayMs, true, cancel);
    if (round == Round::Answered) return NameEarliest(plan, earlier, observer, cancel);
    if (round != Round::Silent) return {round, kNothingFound};
    lookedBack_.push_back(it->index);
  }
  return {Round::Silent, kNothingFound};
}

Detector::Settled Detector::NameEarliest(const ScanPlan& plan, const LineSettings& answered,
                                         RunObserver* observer, const CancelToken* cancel) {
  LineSettings named = answered;
  bool atNamed = true;
  for (auto before = PreviousAtSameRate(answered); before; before = PreviousAtSameRate(*before)) {
    // A probe of the pair that was answered may still be leaving at the settings it went at.
    const Round gone = AwaitTxGone(0, cancel);
    if (gone != Round::Silent) return {gone, kNothingFound};
    if (!Revisit(plan, *before, observer)) {
      if (port_.Lost(SelectedPort)) return {Round::Lost, kNothingFound};
      break;  // the PC's port cannot be put there, so the full scan could not name it either
    }
    atNamed = false;
    const Round round = Confirm(*before, plan.answerDelayMs, true, cancel);
    if (round == Round::Silent) break;
    if (round != Round::Answered) return {round, kNothingFound};
    named = *before;
    atNamed = true;
  }
  // The port goes back to the settings named: a set sends its packet there, and a detection
  // leaves the port at the settings it found.
  if (!atNamed && !Revisit(plan, named, observer)) {
    // It took these settings a moment ago; a port that now refuses them is failing.
    return {Round::Lost, kNothingFound};
  }
  ReceiverFound = 1;
  return {Round::Answered, named};
}

Detector::Round Detector::Confirm(const LineSettings& settings, int answerDelayMs,
                                  bool justSwitched, const CancelToken* cancel) {
  const LineTiming timing = TimingOfCombination(settings);
  Round round = AwaitQuiet(timing, answerDelayMs, justSwitched, cancel);
  if (round != Round::Silent) return round;
  // Everything that came before is in and accounted for; what the port holds still, and a
  // frame part-read, go with the purge.
  port_.PurgeRx(SelectedPort);
  for (int attempt = 0; attempt < kConfirmRounds; ++attempt) {
    ReceiverFound = 0;
    confirmingSinceMs_ = port_.NowMs();
    spoiledBeforeConfirming_ = port_.SpoiledReplies();
    // Just switched, the receiver may be part-way through a frame of the garbage it heard
    // before: a pair, as the quick scan sends, so that the second is read whole.
    const int probes = justSwitched && attempt == 0 ? kQuickProbesPerCombination : 1;
    for (int n = 0; n < probes; ++n) QueueProbe();
    round = AwaitLateReply(timing, answerDelayMs, WaitEnd::Confirmation, cancel);
    if (round != Round::Silent) return round;
    // The receiver answered, spoiled: no later round reads it cleanly either.
    if (port_.SpoiledReplies() != spoiledBeforeConfirming_) break;
  }
  return Round::Silent;
}

Detector::Round Detector::AwaitQuiet(const LineTiming& timing, int answerDelayMs, bool justSwitched,
                                     const CancelToken* cancel) {
  const int latency = std::max(0, port_.RxLatencyMs(SelectedPort));
  std::int64_t giveUpAtMs = -1;
  const auto onceSent = [&]() -> WaitStep {
    const std::int64_t now = port_.NowMs();
    const std::int64_t gone = now - std::max(0, port_.TxIdleMs(SelectedPort));
    const ReplyWindow window = WindowAfterLastProbe(gone, timing, latency, answerDelayMs);
    const std::int64_t quietNeeded = window.quietNeededMs + kSettleQuietMs;
    if (giveUpAtMs < 0) {
      // Replies come one after the other, at most one per probe a combination was given;
      // a line busier than that (noise, a flood) is no reason to wait any longer.
      const std::int64_t replyMs = window.closeAtMs - (gone + answerDelayMs + latency);
      giveUpAtMs = std::max(now, window.closeAtMs) + kProbesPerCombination * replyMs + quietNeeded;
    }
    // Replies to the probes sent here are waited for too; after a switch there are none.
    const bool ownRepliesIn = justSwitched || now >= window.closeAtMs;
    const std::int64_t rxIdle = port_.RxIdleMs(SelectedPort);
    if ((ownRepliesIn && rxIdle >= quietNeeded) || now >= giveUpAtMs) return {Round::Silent};
    const std::int64_t until = ownRepliesIn ? quietNeeded - rxIdle : window.closeAtMs - now;
    return {std::nullopt, static_cast<int>(std::clamp<std::int64_t>(until, 1, kTailStepMs))};
  };
  // Decoded as it comes, so that the ring never fills; a reply seen here sets ReceiverFound,
  // which the confirmation clears before its own probe.
  return AwaitOutputThen(WhilePausing::Decode, onceSent, cancel);
}

bool Detector::Revisit(const ScanPlan& plan, const LineSettings& settings, RunObserver* observer) {
  if (observer != nullptr) observer->OnCombination(settings, PlanNumber(plan, settings));
  return ConfigureTo(settings);
}

}  // namespace tavrel::detector

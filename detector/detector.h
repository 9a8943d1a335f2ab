// The detection scan and the receiver's reconfiguration (Detector). How a run is shown in the
// windows (DetectorController) is in present/.
//
// A Detector runs on one thread at a time, any thread; it touches no window. The windows run it
// on a worker thread and present its Outcome on their own; the command line runs it on its main
// thread. Button_OKClick runs it synchronously, as a single-threaded caller would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "detector/receiver_port.h"
#include "detector/run.h"
#include "detector/settings_tables.h"
#include "detector/wire_timing.h"

namespace tavrel::detector {

class Detector {
 public:
  // Binds ReceiverFound as the flag that a probe reply on this port sets. Each Detector has its
  // own flag, and each port object its own link, so detectors on separate port objects run side
  // by side on separate threads.
  explicit Detector(ReceiverPort& port);
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Opens the requested port, tries the combinations of the request's plan in its order until
  // one is answered, names the combination that reply answers (naming.cpp: a reply may come
  // late, and one stop bit answers where two do), and sets the receiver when asked. The port is
  // left open at the settings last in force, except after a cancel, a lost port or a port that
  // stopped sending, when it is closed.
  Outcome Run(const RunRequest& request, RunObserver* observer = nullptr,
              const CancelToken* cancel = nullptr);

  std::uint8_t SelectedPort = 0;   // port number of the current run; 0 for none
  std::uint8_t ReceiverFound = 0;  // set to 1 by the probe-reply handler

 protected:
  ReceiverPort& Port() { return port_; }
  // The second half of "Set Receiver To:", from the combination that was answered.
  Outcome SetReceiver(const LineSettings& found, const LineSettings& chosen, RunObserver* observer,
                      const CancelToken* cancel);

 private:
  enum class Round { Answered, Silent, Lost, NotSending, Cancelled };
  // How a wait for replies ends: a paced round's (early once the line stays quiet where a reply
  // would have begun), a burst's (early only while nothing at all has come), or a
  // confirmation's (a burst's, a margin later).
  enum class WaitEnd { Paced, Burst, Confirmation };
  // What settling a candidate came to: the combination named, or none, or a stopped round.
  struct Settled {
    Round round = Round::Silent;  // Answered: `named` is the receiver's combination
    LineSettings named = kNothingFound;
  };
  // A combination the scan has probed, with when its last probe should have left the wire.
  struct Probed {
    std::size_t index;  // in the plan's order
    std::int64_t lastProbeGoneMs;
  };

  // Probes at the 100 ms pace, each followed by a poll, while tries are left (each probe takes
  // one); then, when none was answered, the wait for a late reply to the last of them.
  Round ProbeRound(int& tries, const LineTiming& timing, const CancelToken* cancel);
  // `probes` probes back to back, then only the wait for their reply window.
  Round BurstRound(int probes, const LineTiming& timing, int answerDelayMs,
                   const CancelToken* cancel);
  // Polls until a reply to the last probe could no longer be on its way, ended as `end` says.
  Round AwaitLateReply(const LineTiming& timing, int answerDelayMs, WaitEnd end,
                       const CancelToken* cancel);
  // Waits until everything queued has left the wire and then at least afterMs more.
  Round AwaitTxGone(int afterMs, const CancelToken* cancel);
  // One step of a wait once everything queued has left the wire: the round it ends with, or
  // how long to pause before asking again.
  struct WaitStep {
    std::optional<Round> end;
    int pauseMs = 0;
  };
  // What a wait does with the input after each pause.
  enum class WhilePausing { LeaveInput, Decode, DecodeUntilAnswered };
  // The skeleton of every wait: pauses while output is still leaving the wire (a port that
  // holds it back ends the run), then as `onceSent` says, until it, the port or a cancel ends it.
  Round AwaitOutputThen(WhilePausing input, const std::function<WaitStep()>& onceSent,
                        const CancelToken* cancel);
  bool Pause(int milliseconds, const CancelToken* cancel);
  // Queues a probe, and notes when it should have left the wire.
  void QueueProbe();
  // Whether output still pending has waited far longer than its wire time: the port does not
  // send (flow control holds it, or a network server stopped reading).
  bool TxStalled();
  // Ends a run that cannot go on: the port is abandoned and closed.
  Outcome EndLost(const LineSettings& found);
  Outcome EndNotSending(const LineSettings& found);
  Outcome EndCancelled(const LineSettings& found);
  // The outcome that ends the run when a round was lost, stalled or cancelled; nothing
  // otherwise.
  std::optional<Outcome> EndIfStopped(Round round, const LineSettings& found);
  // Puts the PC's port at one combination's settings; false when the port refused them.
  bool ConfigureTo(const LineSettings& settings);

  // Naming (naming.cpp). A reply came while plan.order[index] was in force: names the
  // combination the receiver answers at, or none when the reply answered no probe of this
  // combination or of those just before it.
  Settled Settle(const ScanPlan& plan, std::size_t index, RunObserver* observer,
                 const CancelToken* cancel);
  // Looks again at the combinations probed before plan.order[index], the nearest first, for
  // the one a late reply heard at heardAtMs answered: all of them whose probes that reply could
  // still have been answering, at least the one just before. Each is looked at once in a run.
  Settled LookBack(const ScanPlan& plan, std::size_t index, std::int64_t heardAtMs,
                   RunObserver* observer, const CancelToken* cancel);
  // The combination the full scan would name, given that `answered` is answered: the earliest
  // of the run of answered combinations at its baud rate that ends with it.
  Settled NameEarliest(const ScanPlan& plan, const LineSettings& answered, RunObserver* observer,
                       const CancelToken* cancel);
  // Whether the receiver answers a probe sent at `settings`, the port's settings now, after
  // everything that came before has come in. justSwitched: the port has only just taken them.
  Round Confirm(const LineSettings& settings, int answerDelayMs, bool justSwitched,
                const CancelToken* cancel);
  // Polls until the line has been quiet for a reply window's need and a margin (and, unless
  // justSwitched, until a reply to the last probe could no longer be on its way).
  Round AwaitQuiet(const LineTiming& timing, int answerDelayMs, bool justSwitched,
                   const CancelToken* cancel);
  // Switches to a combination tried before, telling the observer; false when the port refused.
  bool Revisit(const ScanPlan& plan, const LineSettings& settings, RunObserver* observer);

  ReceiverPort& port_;
  // The settings the PC's port was last put at, for the wire time of what is queued.
  LineTiming timing_;
  // When everything queued so far should have left the wire, on the port's clock.
  std::int64_t txDueMs_ = 0;
  // When the port last switched settings, on the port's clock.
  std::int64_t switchedAtMs_ = 0;
  // When the confirmation round under way began (after its purge), on the port's clock, and
  // the spoiled replies read by then.
  std::int64_t confirmingSinceMs_ = 0;
  std::uint32_t spoiledBeforeConfirming_ = 0;
  // The combinations probed so far in this run, in the order probed.
  std::vector<Probed> probed_;
  // Those looked at again in this run (by their index in the plan's order) and not answered.
  std::vector<std::size_t> lookedBack_;
};

}  // namespace tavrel::detector

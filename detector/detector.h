// The detection scan and the receiver's reconfiguration (Detector). How a run is shown in the
// windows (DetectorController) is in present/.
//
// A Detector runs on one thread at a time, any thread; it touches no window. The windows run it
// on a worker thread and present its Outcome on their own; the command line runs it on its main
// thread. Button_OKClick runs it synchronously, as a single-threaded caller would.
#pragma once

#include <cstdint>
#include <optional>

#include "detector/receiver_port.h"
#include "detector/run.h"
#include "detector/settings_tables.h"
#include "detector/wire_timing.h"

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
  // one is answered, and sets the receiver when asked. The port is left open at the settings
  // last in force, except after a cancel, a lost port or a port that stopped sending, when it
  // is closed.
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

  // Up to `tries` probes at the 100 ms pace, each followed by a poll; then, when none was
  // answered, the wait for a late reply to the last of them.
  Round ProbeRound(int tries, const LineTiming& timing, const CancelToken* cancel);
  // `probes` probes back to back, then only the wait for their reply window.
  Round BurstRound(int probes, const LineTiming& timing, int answerDelayMs,
                   const CancelToken* cancel);
  // Polls until a reply to the last probe could no longer be on its way. burst: the stricter
  // end of BurstReplyWaitOver.
  Round AwaitLateReply(const LineTiming& timing, int answerDelayMs, bool burst,
                       const CancelToken* cancel);
  // Waits until everything queued has left the wire and then at least afterMs more.
  Round AwaitTxGone(int afterMs, const CancelToken* cancel);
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

  ReceiverPort& port_;
  // The settings the PC's port was last put at, for the wire time of what is queued.
  LineTiming timing_;
  // When everything queued so far should have left the wire, on the port's clock.
  std::int64_t txDueMs_ = 0;
  // When the port last switched settings, on the port's clock.
  std::int64_t switchedAtMs_ = 0;
};

// One run of one port: the plan read, the run, what answered kept.
#include "present/run_one_port.h"

#include <chrono>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/remembered_settings.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"

namespace tavrel::present {

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

void Note(PortRunObserver* observer, RunNoteKind kind, const std::string& key,
          const std::string& why) {
  if (observer != nullptr && !why.empty()) observer->OnNote({kind, key, why});
}

}  // namespace

std::string MemoryKeyOfCom(int comNumber) { return RememberedPortName(comNumber); }

PortRunResult RunOnePort(Detector& detector, const PortRunRequest& request,
                         PortRunObserver* observer, const CancelToken* cancel) {
  const auto start = std::chrono::steady_clock::now();
  // A run with no name for its port (no port chosen) reads and keeps nothing.
  const RememberedSettings memory(request.memoryKey.empty() ? std::string()
                                                            : RememberedSettings::DefaultPath());
  std::string why;
  if (request.forget && !request.memoryKey.empty() && !memory.Forget(request.memoryKey, &why)) {
    Note(observer, RunNoteKind::NotForgotten, request.memoryKey, why);
  }

  RunRequest run;
  run.port = request.port;
  run.detectOnly = request.detectOnly;
  run.chosen = request.chosen;
  run.plan = PlanForPort(request.scan, memory, request.memoryKey, &why);
  Note(observer, RunNoteKind::FileNotUsed, request.memoryKey, why);
  if (observer != nullptr) observer->OnPlanned(run);

  PortRunResult result;
  result.outcome = detector.Run(run, observer, cancel);
  // Kept only once the receiver has answered: a run that found nothing, could not open or was
  // stopped says nothing about the receiver, and what was kept before may still be right.
  if (!request.memoryKey.empty() &&
      !RememberOutcome(memory, request.memoryKey, result.outcome, &why)) {
    Note(observer, RunNoteKind::NotRemembered, request.memoryKey, why);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

PortRunResult RunOnePort(const PortRunRequest& request, PortRunObserver* observer,
                         const CancelToken* cancel, const RunTaps& taps) {
  LiveReceiverPort port;
  if (taps.wire != nullptr) SerialSetTap(request.port, taps.wire);
  port.ReceiverLink.FrameTap = taps.frames;
  PortRunResult result;
  {
    Detector detector(port);
    result = RunOnePort(detector, request, observer, cancel);
  }
  // The run leaves its port open after a scan; this port object ends here, so the port goes
  // with it, while the taps still hear it close.
  SerialClose(request.port);
  if (taps.wire != nullptr) SerialSetTap(request.port, nullptr);
  return result;
}

}  // namespace tavrel::present

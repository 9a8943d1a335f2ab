// One run of one port, from its plan to what is kept afterwards, for every front end: the
// single-port and the many-port command line and the windows each run a port through here, and
// none of them reads or writes the remembered settings itself.
//
//   plan     the full scan, or the quick one with the settings the port's receiver last
//            answered at tried first (a request to forget drops those first)
//   run      the Detector, on the port object the caller gives or on one of the run's own
//   keep     the settings the receiver answers at now, once it has answered
//
// A file of remembered settings that cannot be used is never a reason for a run to fail: the
// observer hears a note, and the run goes on as if nothing were remembered.
#pragma once

#include <cstdint>
#include <string>

#include "detector/run.h"
#include "detector/scan_plan.h"
#include "detector/settings_tables.h"

namespace tavrel::serial {
class SerialTap;
}  // namespace tavrel::serial
namespace tavrel::link {
class PacketFrameTap;
}  // namespace tavrel::link
namespace tavrel::detector {
class Detector;
}  // namespace tavrel::detector

namespace tavrel::present {

// How the remembered settings name COM n: "COM3". A device named directly goes by its path.
std::string MemoryKeyOfCom(int comNumber);

// What one run of one port is asked to do.
struct PortRunRequest {
  std::uint8_t port = 0;  // the serial library's port; 0 when none was chosen (the open fails)
  // The port's name in the remembered settings: "COM3", or the device path that --device
  // named. Empty: nothing is read, forgotten or kept for the run.
  std::string memoryKey;
  bool detectOnly = true;                     // false: set the receiver to `chosen` once found
  detector::LineSettings chosen{6, 0, 0, 0};  // indices into the settings tables
  detector::ScanKind scan = detector::ScanKind::Full;
  bool forget = false;  // drop what is remembered for the port before the run
};

// Where the bytes and the frames of a run are heard, for a wire trace. Null: nowhere.
struct RunTaps {
  serial::SerialTap* wire = nullptr;       // every byte on the run's port, and the line's state
  link::PacketFrameTap* frames = nullptr;  // every frame the run's link decodes
};

enum class RunNoteKind {
  NotForgotten,   // forget was asked for and could not be done
  FileNotUsed,    // the file could not be read (or only in part) for the plan
  NotRemembered,  // the settings the receiver answered at could not be kept
};

// Something about the remembered settings that does not change the run's outcome.
struct RunNote {
  RunNoteKind kind = RunNoteKind::FileNotUsed;
  std::string key;  // the port's name in the file
  std::string
      why;  // e.g. "/home/u/.config/tavrel/remembered-settings: 2 unreadable line(s) ignored"
};

// Follows one port's run: the run's own steps (RunObserver), and before them its request, whole,
// and any notes. Called on the run's thread; each call returns quickly.
class PortRunObserver : public detector::RunObserver {
 public:
  // The plan is read; the port is about to open.
  virtual void OnPlanned(const detector::RunRequest& /*request*/) {}
  virtual void OnNote(const RunNote& /*note*/) {}
};

struct PortRunResult {
  detector::Outcome outcome;
  double seconds = 0;  // from the start of the run to its end, what was kept included
};

// Runs on a port object and a detector of the run's own: runs side by side each have their own.
// The port is closed at the end (the taps hear it close), since its port object ends there.
PortRunResult RunOnePort(const PortRunRequest& request, PortRunObserver* observer,
                         const detector::CancelToken* cancel, const RunTaps& taps = {});

// Runs on the given detector, whose port object and ReceiverFound outlive the run (the windows'
// controller). The port is left as Detector::Run leaves it: open, after a scan or a set.
PortRunResult RunOnePort(detector::Detector& detector, const PortRunRequest& request,
                         PortRunObserver* observer, const detector::CancelToken* cancel);

}  // namespace tavrel::present

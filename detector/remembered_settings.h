// The settings at which each port's receiver last answered, so that the next quick scan tries
// them first. One small text file beside the ports folder, shared by the windows and the
// command line:
//
//   # tavrel: the settings each port's receiver last answered at (baud parity data stop port)
//   9600 None 8 1 COM3
//   2400 Even 8 1 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0
//
// Nothing here is ever a reason for a run to fail: a missing, unreadable or garbled file only
// means nothing is remembered (with a note saying why), and a file that cannot be written only
// means nothing new is remembered. The file is replaced whole by a rename, so a crash or a full
// disk part-way through a write leaves the old file as it was; writers take turns through the
// OS's file lock on remembered-settings.lock beside it, which the OS lets go of when a writer
// dies, so two programs writing at once keep each other's ports.
//
// Every note comes at once and costs little memory: the file is read only when it is a
// regular file, and never more than 256 KiB of it (a larger one is unreadable and replaced by
// the next write). A symbolic link, a folder, a FIFO or a device in its place is neither read
// nor followed nor replaced: nothing is remembered while it is there.
#pragma once

#include <optional>
#include <string>

#include "detector/run.h"
#include "detector/scan_plan.h"
#include "detector/settings_tables.h"

namespace tavrel::detector {

class RememberedSettings {
 public:
  // path: the file; empty for "nowhere" (nothing is recalled, nothing is kept).
  explicit RememberedSettings(std::string path);

  // remembered-settings beside the host's ports folder ($XDG_CONFIG_HOME/tavrel, ~/.config/tavrel
  // or %APPDATA%\tavrel); empty when no configuration folder can be named.
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }

  // What is remembered for the port ("COM3", or a device path); nothing when the file holds
  // nothing for it. *note (when given) is set to why the file could not be used, if it could
  // not, and cleared otherwise.
  std::optional<LineSettings> Recall(const std::string& port, std::string* note = nullptr) const;

  // Keeps settings for the port, replacing what was kept for it. False, with *note, when the
  // file could not be written; what it held before is then unchanged.
  bool Remember(const std::string& port, const LineSettings& settings,
                std::string* note = nullptr) const;

  // Drops what is kept for the port. True also when nothing was kept for it.
  bool Forget(const std::string& port, std::string* note = nullptr) const;

 private:
  // Rewrites the file with the port's entry replaced (settings) or removed (nothing).
  bool Update(const std::string& port, const std::optional<LineSettings>& settings,
              std::string* note) const;

  std::string path_;
};

// How a run's port is named in the file: "COM3" for COM n, or the device path when the device
// was named directly.
std::string RememberedPortName(int comNumber);

// The plan for a run on the port: the full scan, or the quick one with the settings remembered
// for the port first. *note: why the file could not be used, if it could not.
ScanPlan PlanForPort(ScanKind kind, const RememberedSettings& memory, const std::string& port,
                     std::string* note = nullptr);

// After a run: keeps the settings the receiver now answers at (found, or chosen once confirmed)
// for the port. Does nothing, and returns true, for a run in which the receiver did not answer.
bool RememberOutcome(const RememberedSettings& memory, const std::string& port,
                     const Outcome& outcome, std::string* note = nullptr);

}  // namespace tavrel::detector

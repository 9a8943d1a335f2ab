#include "detector/remembered_settings.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#include "detector/remembered_settings_text.h"
#include "detector/scan_plan.h"
#include "serial/platform/file_lock.h"
#include "serial/platform/regular_file.h"
#include "serial/port_map.h"

namespace tavrel::detector {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "remembered-settings";

// A file this program writes holds a line per port, some tens of bytes each: this is hundreds
// of ports. Anything longer is no file of remembered settings, and is never read whole.
constexpr std::size_t kMaxFileBytes = 256u << 10;
constexpr const char* kMaxFileText = "256 KiB";
// A writer holds the lock for a few milliseconds.
constexpr auto kLockPatience = std::chrono::seconds(3);

void SetNote(std::string* note, std::string text) {
  if (note != nullptr) *note = std::move(text);
}

enum class Place {
  Missing,  // nothing there yet
  File,     // a regular file (or a name that could not be looked at: reading says why)
  Kept,     // a link, a folder, a FIFO or a device: never read, never replaced
};

// What is in the file's place, without following a link. *why: for Kept, what it is.
Place LookAt(const std::string& path, std::string* why) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return Place::Missing;
  if (error || fs::is_regular_file(status)) return Place::File;
  if (fs::is_symlink(status)) {
    *why = "a symbolic link, which is neither followed nor replaced";
  } else if (fs::is_directory(status)) {
    *why = "a folder, not a file";
  } else {
    *why = "not a regular file (a FIFO or a device)";
  }
  return Place::Kept;
}

enum class Loaded {
  Read,        // *contents holds it (nothing, for a missing file)
  Unreadable,  // a file that cannot be used: replaced by the next write
  Kept,        // something that is no file of ours is in its place: left alone
};

// Reads the file, never more than kMaxFileBytes of it and never from anything but a regular
// file (a FIFO there would hold the read forever, a device or a huge file would fill memory).
Loaded Load(const std::string& path, RememberedEntries* contents, std::string* note) {
  std::string why;
  switch (LookAt(path, &why)) {
    case Place::Missing:
      return Loaded::Read;
    case Place::Kept:
      SetNote(note, path + ": " + why + "; nothing is remembered while it is there");
      return Loaded::Kept;
    case Place::File:
      break;
  }
  std::string text, error;
  // The link is not followed here either: one may have taken the file's place since the look.
  switch (serial::platform::ReadRegularFile(path, false, kMaxFileBytes + 1, &text, &error)) {
    case serial::platform::RegularFileRead::Read:
      break;
    case serial::platform::RegularFileRead::NotRegular:
      SetNote(note, path + ": not a regular file; nothing is remembered while it is there");
      return Loaded::Kept;
    case serial::platform::RegularFileRead::Failed:
      SetNote(note, path + ": cannot be read: " + error);
      return Loaded::Unreadable;
  }
  if (text.size() > kMaxFileBytes) {
    SetNote(note, path + ": larger than " + kMaxFileText + ", so not read");
    return Loaded::Unreadable;
  }
  *contents = ParseRememberedText(text);
  return Loaded::Read;
}

std::string UniqueSuffix() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random();
  return out.str();
}

// Earlier versions took turns through a folder of the lock file's name; one left behind by a
// crash would keep the lock file from being made.
void RemoveOldLockFolder(const fs::path& lock) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(lock, error))) fs::remove(lock, error);
}

}  // namespace

RememberedSettings::RememberedSettings(std::string path) : path_(std::move(path)) {}

std::string RememberedSettings::DefaultPath() {
  const std::string ports = serial::PortsFolder();
  if (ports.empty()) return {};
  return (fs::path(ports).parent_path() / kFileName).string();
}

std::optional<LineSettings> RememberedSettings::Recall(const std::string& port,
                                                       std::string* note) const {
  SetNote(note, {});
  if (path_.empty()) return std::nullopt;
  RememberedEntries contents;
  if (Load(path_, &contents, note) != Loaded::Read) return std::nullopt;
  if (contents.garbledLines > 0) {
    SetNote(note,
            path_ + ": " + std::to_string(contents.garbledLines) + " unreadable line(s) ignored");
  }
  const auto found = contents.ports.find(port);
  if (found == contents.ports.end()) return std::nullopt;
  return found->second;
}

bool RememberedSettings::Remember(const std::string& port, const LineSettings& settings,
                                  std::string* note) const {
  if (!IsCombination(settings)) {
    SetNote(note, "not a combination of the settings tables");
    return false;
  }
  return Update(port, settings, note);
}

bool RememberedSettings::Forget(const std::string& port, std::string* note) const {
  return Update(port, std::nullopt, note);
}

bool RememberedSettings::Update(const std::string& port,
                                const std::optional<LineSettings>& settings,
                                std::string* note) const {
  SetNote(note, {});
  if (path_.empty()) {
    SetNote(note, "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
    return false;
  }
  if (!StorablePortName(port)) {
    SetNote(note, "a port name that cannot be kept on one line");
    return false;
  }
  std::string why;
  const Place place = LookAt(path_, &why);
  if (place == Place::Kept) {
    SetNote(note, path_ + ": " + why + "; nothing is remembered while it is there");
    return false;
  }
  // Nothing kept, nothing to forget: no folder or lock file is made for it.
  if (place == Place::Missing && !settings) return true;
  std::error_code error;
  const fs::path file(path_);
  fs::create_directories(file.parent_path(), error);
  if (error) {
    SetNote(note, file.parent_path().string() + ": " + error.message());
    return false;
  }
  const fs::path lockPath = path_ + ".lock";
  RemoveOldLockFolder(lockPath);
  const serial::platform::FileLock lock(lockPath, kLockPatience);
  if (!lock.Held()) {
    SetNote(note, path_ + ": " + lock.Error());
    return false;
  }
  RememberedEntries contents;
  std::string loadNote;
  // A file that cannot be used is replaced rather than kept unusable; its lines are lost, but
  // they could not be used either. What is no file of ours is left as it is.
  const Loaded loaded = Load(path_, &contents, &loadNote);
  if (loaded == Loaded::Kept) {
    SetNote(note, loadNote);
    return false;
  }
  if (settings) {
    contents.ports[port] = *settings;
  } else if (contents.ports.erase(port) == 0 && contents.garbledLines == 0 &&
             loaded == Loaded::Read) {
    return true;
  }

  const std::string temporary = path_ + ".new-" + UniqueSuffix();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << RememberedText(contents.ports);
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, error);
      SetNote(note, path_ + ": could not be written (disk full or folder read-only?)");
      return false;
    }
  }
  fs::rename(temporary, file, error);
  if (error) {
    SetNote(note, path_ + ": " + error.message());
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

std::string RememberedPortName(int comNumber) { return "COM" + std::to_string(comNumber); }

ScanPlan PlanForPort(ScanKind kind, const RememberedSettings& memory, const std::string& port,
                     std::string* note) {
  if (note != nullptr) note->clear();
  if (kind == ScanKind::Full) return FullScanPlan();
  return QuickScanPlan(memory.Recall(port, note));
}

bool RememberOutcome(const RememberedSettings& memory, const std::string& port,
                     const Outcome& outcome, std::string* note) {
  if (note != nullptr) note->clear();
  if (!Succeeded(outcome.kind)) return true;
  return memory.Remember(port, SettingsInForce(outcome), note);
}

}  // namespace tavrel::detector

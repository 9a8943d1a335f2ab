#include "detector/remembered_settings.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "detector/scan_plan.h"
#include "serial/port_map.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "remembered-settings";
constexpr const char* kHeader =
    "# tavrel: the settings each port's receiver last answered at (baud parity data stop port)\n";

// A writer holds the lock for a few milliseconds; one that crashed holding it leaves a lock
// this old behind, which the next writer takes over.
constexpr auto kStaleLock = std::chrono::seconds(10);
constexpr auto kLockPatience = std::chrono::seconds(3);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

void SetNote(std::string* note, std::string text) {
  if (note != nullptr) *note = std::move(text);
}

int IndexOfText(const std::string& text, int base, int count) {
  for (int i = 0; i < count; ++i)
    if (text == SettingTextTable[base + i]) return i;
  return -1;
}

std::string Format(const LineSettings& s) {
  return std::string(SettingTextTable[s.BaudIndex]) + ' ' +
         SettingTextTable[kParityTextBase + s.ParityIndex] + ' ' +
         SettingTextTable[kDataBitsTextBase + s.DataBitsIndex] + ' ' +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

// One line "9600 None 8 1 PORT"; false for anything else. The port is the rest of the line, so
// a device path may hold spaces.
bool ParseLine(const std::string& line, std::string* port, LineSettings* settings) {
  std::istringstream in(line);
  std::string baud, parity, data, stop;
  if (!(in >> baud >> parity >> data >> stop)) return false;
  std::string rest;
  std::getline(in, rest);
  if (rest.size() < 2 || rest.front() != ' ') return false;
  rest.erase(0, 1);
  const LineSettings s{IndexOfText(baud, 0, kBaudCount),
                       IndexOfText(parity, kParityTextBase, kParityCount),
                       IndexOfText(data, kDataBitsTextBase, kDataBitsCount),
                       IndexOfText(stop, kStopBitsTextBase, kStopBitsCount)};
  if (!IsCombination(s)) return false;
  *port = rest;
  *settings = s;
  return true;
}

// A port name that fits on one line of the file.
bool Storable(const std::string& port) {
  if (port.empty() || port.front() == ' ' || port.front() == '#') return false;
  for (unsigned char c : port)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

struct Contents {
  std::map<std::string, LineSettings> ports;
  int garbledLines = 0;
};

// Reads the file. A missing file is empty; false (with *note) when it exists and cannot be read.
bool Load(const std::string& path, Contents* contents, std::string* note) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    if (!error) return true;  // nothing remembered yet
    SetNote(note, path + ": " + error.message());
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetNote(note, path + ": cannot be read");
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::string port;
    LineSettings settings{};
    if (ParseLine(line, &port, &settings)) {
      contents->ports[port] = settings;
    } else {
      ++contents->garbledLines;
    }
  }
  if (in.bad()) {
    SetNote(note, path + ": cannot be read");
    return false;
  }
  return true;
}

std::string UniqueSuffix() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random();
  return out.str();
}

// Holds the writers' lock: a folder beside the file, made atomically on every OS.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) : lock_(path + ".lock") {
    const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
      std::error_code error;
      if (fs::create_directory(lock_, error)) {
        held_ = true;
        return;
      }
      // "Exists" can also come as an error: the holder removed the lock between this mkdir
      // failing and the library's look at what was there. That is a lock to wait for, not a
      // folder that cannot be written.
      if (error && error != std::errc::file_exists) return;
      TakeOverIfStale();
      if (std::chrono::steady_clock::now() >= giveUp) return;
      std::this_thread::sleep_for(kLockRetry);
    }
  }
  ~WriterLock() {
    std::error_code ignored;
    if (held_) fs::remove(lock_, ignored);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  bool Held() const { return held_; }

 private:
  void TakeOverIfStale() {
    std::error_code error;
    const auto changed = fs::last_write_time(lock_, error);
    if (error) return;
    if (fs::file_time_type::clock::now() - changed > kStaleLock) fs::remove(lock_, error);
  }

  fs::path lock_;
  bool held_ = false;
};

}  // namespace

RememberedSettings::RememberedSettings(std::string path) : path_(std::move(path)) {}

std::string RememberedSettings::DefaultPath() {
  const std::string ports = serial_platform::PortsFolder();
  if (ports.empty()) return {};
  return (fs::path(ports).parent_path() / kFileName).string();
}

std::optional<LineSettings> RememberedSettings::Recall(const std::string& port,
                                                       std::string* note) const {
  SetNote(note, {});
  if (path_.empty()) return std::nullopt;
  Contents contents;
  if (!Load(path_, &contents, note)) return std::nullopt;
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
  if (!Storable(port)) {
    SetNote(note, "a port name that cannot be kept on one line");
    return false;
  }
  std::error_code error;
  const fs::path file(path_);
  fs::create_directories(file.parent_path(), error);
  if (error) {
    SetNote(note, file.parent_path().string() + ": " + error.message());
    return false;
  }
  const WriterLock lock(path_);
  if (!lock.Held()) {
    SetNote(note, path_ + ": another program is still writing it, or its folder is read-only");
    return false;
  }
  Contents contents;
  std::string loadNote;
  // A file that cannot be read is replaced rather than kept unreadable; its lines are lost, but
  // they could not be used either.
  Load(path_, &contents, &loadNote);
  if (settings) {
    contents.ports[port] = *settings;
  } else if (contents.ports.erase(port) == 0 && contents.garbledLines == 0 && loadNote.empty()) {
    return true;
  }

  const std::string temporary = path_ + ".new-" + UniqueSuffix();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kHeader;
    for (const auto& [name, s] : contents.ports) out << Format(s) << ' ' << name << '\n';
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

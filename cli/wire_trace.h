// The wire trace of `tavrel-cli detect|set --trace FILE`: every byte sent and received on the
// run's port, with the time, the direction, the line settings in force and each received byte's
// line-error flag, and marks for each combination's start, the set's steps and the frames the
// link decoded. One event a line, in plain text (the format is in the README and the manual
// page).
//
// It hears the bytes through the serial library's tap (on the port's I/O thread), the frames
// through the link's frame tap, and the marks from the run's observer. Lines gather in memory
// and a writer thread of its own hands them to the file a few times a second, so that nothing
// the scan waits on ever waits for the disk; nothing is synced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "detector/run.h"
#include "detector/settings_tables.h"
#include "link/packet_link.h"
#include "present/run_one_port.h"
#include "serial/serial_tap.h"

namespace tavrel::cli {

// A line's settings as the trace writes them: "2400-8O1" (baud rate, data bits, parity N, O or
// E, stop bits).
std::string TraceSettings(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                          std::int32_t stopBits);
std::string TraceSettings(const detector::LineSettings& settings);

class WireTrace final : public serial::SerialTap, public link::PacketFrameTap {
 public:
  // A trace that stops growing at this many bytes (with a line that says so, and then only the
  // END line): a whole scan writes some tens of kilobytes, a receiver that floods the line at
  // 38400 baud for a whole scan about half a megabyte.
  static constexpr std::size_t kDefaultLimit = 4u << 20;

  // Creates (or empties) the file at path. ok() tells whether that worked, error() why not.
  explicit WireTrace(const std::string& path, std::size_t limit = kDefaultLimit);
  ~WireTrace();  // Close()
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }

  // The comment lines at the top: what the columns mean, and what ran on which port. Called
  // first; they are written at once, so that a file that cannot take them (a full disk) is
  // known before anything is sent: false then, with error().
  bool Header(std::string_view command, std::string_view port, std::string_view device);
  // Marks from the run.
  void MarkScanStarted();
  void MarkCombination(const detector::LineSettings& settings, int number);
  void MarkSetStep(detector::SetStep step, const detector::LineSettings& settings);
  // The last line: how the run ended, e.g. End("detected", "2400 8 Odd 1"). Written also when
  // the trace has reached its size limit.
  void End(std::string_view outcome, std::string_view settings);

  // Writes what is left and closes the file. False when a write failed (error() says why).
  bool Close();

  // SerialTap: the bytes and the line's state.
  void OnOpened(serial::PortNumber port, const serial::SerialTapLine& line) override;
  void OnLineSet(serial::PortNumber port, const serial::SerialTapLine& line) override;
  void OnSent(serial::PortNumber port, const std::uint8_t* bytes, int count) override;
  void OnReceived(serial::PortNumber port, const std::uint8_t* bytes, const std::uint8_t* errors,
                  int count) override;
  void OnPurged(serial::PortNumber port, bool rx, bool tx) override;
  void OnLost(serial::PortNumber port) override;
  void OnClosed(serial::PortNumber port) override;

  // PacketFrameTap: the frames the link decoded.
  void OnFrame(std::uint32_t packetId, const std::uint8_t* body, std::uint32_t length,
               bool spoiled) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Appends one event line (with the time and the settings in force). Call with mutex_ held.
  // pastLimit: added also beyond the size limit (the END line).
  void AddLocked(std::string_view event, std::string_view details, bool pastLimit = false);
  void AddTextLocked(std::string_view text, bool pastLimit = false);
  // Bytes as hex, `kBytesPerLine` to a line.
  void AddBytes(std::string_view event, const std::uint8_t* bytes, const std::uint8_t* errors,
                int count);
  void WriterLoop();
  void WriteOut(const std::string& text);

  const std::size_t limit_;
  const Clock::time_point start_;
  std::FILE* file_ = nullptr;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;      // lines not yet handed to the file
  std::size_t written_ = 0;  // bytes of lines added so far
  bool cut_ = false;         // the limit was reached
  bool stop_ = false;
  std::string line_ = "-";  // the settings in force
  std::thread writer_;
  std::mutex fileMutex_;  // the file and write errors: the writer thread, then Close
  bool writeFailed_ = false;
};

// Passes a run's events on to another observer (which may be null) and marks them in a trace.
class TracingObserver final : public present::PortRunObserver {
 public:
  TracingObserver(present::PortRunObserver* inner, WireTrace& trace)
      : inner_(inner), trace_(trace) {}
  void OnPlanned(const detector::RunRequest& request) override;
  void OnNote(const present::RunNote& note) override;
  void OnScanStarted() override;
  void OnCombination(const detector::LineSettings& settings, int number) override;
  void OnSetStep(detector::SetStep step, const detector::LineSettings& settings) override;

 private:
  present::PortRunObserver* inner_;
  WireTrace& trace_;
};

}  // namespace tavrel::cli

/*
 * Turns the serial library's tap events, the link's decoded frames and the run's marks into
 * timestamped text lines, appended under mutex_ to pending_, which a writer thread started by the
 * constructor hands to the file under fileMutex_. The writer wakes every kWriterPass, or sooner
 * once pending_ reaches kWriterEarly. line_ carries the settings in force: OnOpened and OnLineSet
 * set it, OnClosed resets it to "-", and every line shows it. Header writes straight to the file
 * before any event line; Close stops the writer, which drains what is left, then closes the file.
 * TracingObserver marks the run's events in the trace and passes them on.
 */
#include "cli/wire_trace.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// Received and sent bytes go this many to a line, so that a flood stays readable and grep
// finds one burst a line.
constexpr int kBytesPerLine = 16;
// The writer thread hands what has gathered to the file this often, or sooner once this much
// has gathered.
constexpr auto kWriterPass = std::chrono::milliseconds(250);
// 64 KiB, that is 65536 bytes of pending lines.
constexpr std::size_t kWriterEarly = 64u << 10;

const char kHex[] = "0123456789ABCDEF";

// Parity codes 0 to 4 become single letters; any other code becomes '?'.
char ParityLetter(std::int32_t parity) {
  switch (parity) {
    case 0:
      return 'N';
    case 1:
      return 'O';
    case 2:
      return 'E';
    case 3:
      return 'M';
    case 4:
      return 'S';
    default:
      return '?';
  }
}

// Gives two hex digits for each byte and recurses on the higher bytes, keeping each byte's leading
// zero: 0x1A3 becomes Hex2(0x1) = "01", then "A" and "3", so "01A3".
std::string Hex2(std::uint32_t value) {
  std::string out;
  if (value > 0xFF) out = Hex2(value >> 8);
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
  return out;
}

}  // namespace

// For example, 2400 baud, parity 1, 8 data bits and 1 stop bit give "2400-8O1".
std::string TraceSettings(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                          std::int32_t stopBits) {
  return std::to_string(baudRate) + "-" + std::to_string(dataBits) + ParityLetter(parity) +
         std::to_string(stopBits);
}

std::string TraceSettings(const LineSettings& s) {
  // An index outside its table gives "-", the same text a closed line shows, so the tables are
  // never read out of range.
  if (s.BaudIndex < 0 || s.BaudIndex >= kBaudCount || s.ParityIndex < 0 ||
      s.ParityIndex >= kParityCount || s.DataBitsIndex < 0 || s.DataBitsIndex >= kDataBitsCount ||
      s.StopBitsIndex < 0 || s.StopBitsIndex >= kStopBitsCount) {
    return "-";
  }
  return TraceSettings(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                       DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
}

WireTrace::WireTrace(const std::string& path, std::size_t limit)
    : limit_(limit), start_(Clock::now()) {
  // Opening with "w" creates or empties the file. On failure no writer thread starts, and error_
  // keeps the reason.
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    error_ = std::strerror(errno);
    return;
  }
  // Started last, once file_ is set, because WriterLoop writes through it.
  writer_ = std::thread([this] { WriterLoop(); });
}

WireTrace::~WireTrace() { Close(); }

// Once the next text would take written_ past limit_, the text is replaced by a notice and cut_ is
// set, and later lines are dropped. With limit 100, written 90 and 20 more bytes, the notice goes
// in instead. pastLimit skips both checks, so END always goes in.
void WireTrace::AddTextLocked(std::string_view text, bool pastLimit) {
  if (!pastLimit) {
    if (cut_) return;
    if (written_ + text.size() > limit_) {
      cut_ = true;
      text = "# The trace stops here: it reached its size limit. The run went on.\n";
    }
  }
  pending_ += text;
  written_ += text.size();
  if (pending_.size() >= kWriterEarly) wake_.notify_one();
}

void WireTrace::AddLocked(std::string_view event, std::string_view details, bool pastLimit) {
  // Seconds since construction, with six decimals in an 11-wide field. The event name is padded to
  // five characters, the width of PURGE, FRAME and CLOSE.
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  char head[64];
  std::snprintf(head, sizeof head, "%11.6f %-5.*s ", seconds, static_cast<int>(event.size()),
                event.data());
  std::string text = head;
  text += line_;
  if (!details.empty()) {
    // Pads the settings column to nine characters: "2400-8O1" gets one space. A wider one such as
    // "115200-8N1" gets none.
    if (line_.size() < 9) text.append(9 - line_.size(), ' ');
    text += ' ';
    text += details;
  }
  text += '\n';
  AddTextLocked(text, pastLimit);
}

void WireTrace::AddBytes(std::string_view event, const std::uint8_t* bytes,
                         const std::uint8_t* errors, int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Forty bytes make lines of 16, 16 and 8. All of them are added under one lock, so no other line
  // lands between them. A count of zero or less adds nothing.
  for (int from = 0; from < count; from += kBytesPerLine) {
    std::string details;
    const int to = std::min(count, from + kBytesPerLine);
    for (int k = from; k < to; ++k) {
      if (k > from) details += ' ';
      details += kHex[bytes[k] >> 4];
      details += kHex[bytes[k] & 0xF];
      // TX passes no error flags, so only received bytes can carry '!'.
      if (errors != nullptr && errors[k] != 0) details += '!';
    }
    AddLocked(event, details);
  }
}

bool WireTrace::Header(std::string_view command, std::string_view port, std::string_view device) {
  // Left empty when gmtime fails.
  char started[32] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* utc = std::gmtime(&now); utc != nullptr) {
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  std::string where;
  if (!port.empty()) where = std::string(port);
  if (!device.empty())
    where += (where.empty() ? "" : " ") + std::string("(") + std::string(device) + ")";
  const std::string text =
      "# Tavrel wire trace, format 1: tavrel-cli " + std::string(command) + " on " + where +
      ", started " + started +
      "\n"
      "# Columns: seconds since the start, event, line settings in force (baud-data bits, parity\n"
      "# N/O/E, stop bits; - while closed), details. TX: bytes handed to the device, RX: bytes\n"
      "# taken from it, in hex; ! after a byte: it arrived with a parity or framing error or in a\n"
      "# break. OPEN, LINE, PURGE, LOST, CLOSE: the port; SCAN, COMB, STEP: the run (COMB gives\n"
      "# the combination's number and settings); FRAME: a frame the link decoded (its packet ID,\n"
      "# body length, and ok or spoiled by a line error); END: the outcome.\n";
  {
    // Counted toward the limit but not passed through AddTextLocked, so the header is never cut.
    std::lock_guard<std::mutex> guard(mutex_);
    written_ += text.size();
  }
  // Handed to the file here rather than by the writer thread: nothing else is there yet.
  WriteOut(text);
  // False when the file never opened or this first write failed.
  std::lock_guard<std::mutex> guard(fileMutex_);
  return file_ != nullptr && !writeFailed_;
}

void WireTrace::MarkScanStarted() {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("SCAN", "");
}

void WireTrace::MarkCombination(const LineSettings& settings, int number) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("COMB", std::to_string(number) + " " + TraceSettings(settings));
}

void WireTrace::MarkSetStep(SetStep step, const LineSettings& settings) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("STEP", std::string(step == SetStep::SendingSettings ? "sending " : "confirming ") +
                        TraceSettings(settings));
}

void WireTrace::End(std::string_view outcome, std::string_view settings) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string details(outcome);
  if (!settings.empty()) details += " " + std::string(settings);
  // Kept at the size limit too: a trace cut short still says how the run ended.
  AddLocked("END", details, true);
}

void WireTrace::OnOpened(PortNumber /*port*/, const SerialTapLine& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  line_ = TraceSettings(line.baudRate, line.parity, line.dataBits, line.stopBits);
  AddLocked("OPEN", "");
}

void WireTrace::OnLineSet(PortNumber /*port*/, const SerialTapLine& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  line_ = TraceSettings(line.baudRate, line.parity, line.dataBits, line.stopBits);
  AddLocked("LINE", "");
}

void WireTrace::OnSent(PortNumber /*port*/, const std::uint8_t* bytes, int count) {
  AddBytes("TX", bytes, nullptr, count);
}

void WireTrace::OnReceived(PortNumber /*port*/, const std::uint8_t* bytes,
                           const std::uint8_t* errors, int count) {
  AddBytes("RX", bytes, errors, count);
}

void WireTrace::OnPurged(PortNumber /*port*/, bool rx, bool tx) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("PURGE", rx && tx ? "rx tx" : (rx ? "rx" : "tx"));
}

void WireTrace::OnLost(PortNumber /*port*/) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("LOST", "");
}

void WireTrace::OnClosed(PortNumber /*port*/) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("CLOSE", "");
  // Reset only after the CLOSE line, so that line still shows the settings that were in force.
  line_ = "-";
}

void WireTrace::OnFrame(std::uint32_t packetId, const std::uint8_t* /*body*/, std::uint32_t length,
                        bool spoiled) {
  std::lock_guard<std::mutex> guard(mutex_);
  AddLocked("FRAME", "id " + Hex2(packetId) + " length " + std::to_string(length) +
                         (spoiled ? " spoiled" : " ok"));
}

// Holds mutex_ except while writing, so adders never wait on the disk. stop_ is read before
// unlocking, and the loop ends only once a stop has been seen and pending_ is empty after a pass.
// Lines added during the last write therefore get one more pass.
void WireTrace::WriterLoop() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    // Also returns on the timeout with the predicate false; an empty batch is then skipped.
    wake_.wait_for(guard, kWriterPass, [this] { return stop_ || pending_.size() >= kWriterEarly; });
    std::string out;
    out.swap(pending_);
    const bool stop = stop_;
    guard.unlock();
    if (!out.empty()) WriteOut(out);
    guard.lock();
    if (stop && pending_.empty()) return;
  }
}

// Each batch is flushed. After the first failure every later write is dropped, and error_ keeps
// that first reason.
void WireTrace::WriteOut(const std::string& text) {
  std::lock_guard<std::mutex> guard(fileMutex_);
  if (file_ == nullptr || writeFailed_) return;
  // Handed to the OS, not synced: the trace is for reading after the run.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    writeFailed_ = true;
    error_ = std::strerror(errno);
  }
}

// stop_ is set under mutex_ before the join, so the writer drains pending_ before fclose. A second
// call, such as the destructor's, finds nothing to join or close. It then returns false if the
// open had failed.
bool WireTrace::Close() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  std::lock_guard<std::mutex> guard(fileMutex_);
  if (file_ != nullptr) {
    if (std::fclose(file_) != 0 && !writeFailed_) {
      writeFailed_ = true;
      error_ = std::strerror(errno);
    }
    file_ = nullptr;
    return !writeFailed_;
  }
  return error_.empty() && !writeFailed_;
}

// Plan and note events go to the inner observer only; they leave no mark in the trace.
void TracingObserver::OnPlanned(const RunRequest& request) {
  if (inner_ != nullptr) inner_->OnPlanned(request);
}

void TracingObserver::OnNote(const RunNote& note) {
  if (inner_ != nullptr) inner_->OnNote(note);
}

void TracingObserver::OnScanStarted() {
  // The mark is added before the inner observer runs, so its time is taken first.
  trace_.MarkScanStarted();
  if (inner_ != nullptr) inner_->OnScanStarted();
}

void TracingObserver::OnCombination(const LineSettings& settings, int number) {
  trace_.MarkCombination(settings, number);
  if (inner_ != nullptr) inner_->OnCombination(settings, number);
}

void TracingObserver::OnSetStep(SetStep step, const LineSettings& settings) {
  trace_.MarkSetStep(step, settings);
  if (inner_ != nullptr) inner_->OnSetStep(step, settings);
}

}  // namespace tavrel::cli

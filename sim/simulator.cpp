#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "serial/platform/termios_speeds.h"
#include "serial/port_map.h"
#include "sim/core.h"
#include "sim/inprocess_line.h"

namespace tavrel::sim {
namespace {

// The rates a UART (and termios) can be set to.
constexpr std::int32_t kStandardBauds[] = {50,    75,    110,    134,    150,    200,   300,
                                           600,   1200,  1800,   2400,   4800,   9600,  19200,
                                           38400, 57600, 115200, 230400, 460800, 921600};

constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr auto kBusyWait = std::chrono::milliseconds(1);

// Simulators on the in-process line, by normalized port name.
std::mutex g_registryMutex;
std::map<std::string, std::weak_ptr<Core>>& Registry() {
  static std::map<std::string, std::weak_ptr<Core>> registry;
  return registry;
}

std::chrono::milliseconds Until(Nanos from, Nanos to) {
  return std::chrono::milliseconds(std::max<Nanos>(0, (to - from + 999'999) / 1'000'000));
}

}  // namespace

std::string ToString(const LineSettings& s) {
  static const char* const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
  const auto p = static_cast<unsigned>(s.parity);
  return std::to_string(s.baudRate) + " " + (p < 5 ? kParityNames[p] : "?") + " " +
         std::to_string(s.dataBits) + " " + std::to_string(s.stopBits);
}

std::string CheckSettings(const LineSettings& s) {
  if (std::find(std::begin(kStandardBauds), std::end(kStandardBauds), s.baudRate) ==
      std::end(kStandardBauds)) {
    return "baud rate " + std::to_string(s.baudRate) +
           " is not a standard rate (50, 75, 110, ... 9600, 19200, 38400, ... 921600)";
  }
  if (static_cast<unsigned>(s.parity) > static_cast<unsigned>(Parity::Space)) {
    return "parity must be none, odd, even, mark or space";
  }
  if (s.dataBits < 5 || s.dataBits > 8) {
    return "data bits must be 5 to 8, not " + std::to_string(s.dataBits);
  }
  if (s.stopBits != 1 && s.stopBits != 2) {
    return "stop bits must be 1 or 2, not " + std::to_string(s.stopBits);
  }
  return {};
}

bool ParseParity(const std::string& text, Parity* parity) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
  for (int i = 0; i < 5; ++i) {
    if (lower == kNames[i]) {
      *parity = static_cast<Parity>(i);
      return true;
    }
  }
  return false;
}

const char* ToString(EventKind kind) {
  switch (kind) {
    case EventKind::Started:
      return "Started";
    case EventKind::PcOpened:
      return "PcOpened";
    case EventKind::PcClosed:
      return "PcClosed";
    case EventKind::PcSettingsAssumed:
      return "PcSettingsAssumed";
    case EventKind::FrameSeen:
      return "FrameSeen";
    case EventKind::ReplySent:
      return "ReplySent";
    case EventKind::SettingsSwitched:
      return "SettingsSwitched";
    case EventKind::ConfigNotApplied:
      return "ConfigNotApplied";
    case EventKind::ConfigRejected:
      return "ConfigRejected";
    case EventKind::BytesGarbled:
      return "BytesGarbled";
    case EventKind::BytesPassed:
      return "BytesPassed";
    case EventKind::BreakSeen:
      return "BreakSeen";
    case EventKind::NoiseStarted:
      return "NoiseStarted";
    case EventKind::InputOverflow:
      return "InputOverflow";
    case EventKind::HungUp:
      return "HungUp";
    case EventKind::Stopped:
      return "Stopped";
  }
  return "?";
}

std::string NormalizePortName(const char* portName) {
  const int number = serial::ComNumber(portName);
  return number == 0 ? std::string() : "COM" + std::to_string(number);
}

// ---------------------------------------------------------------------------------------------
// The PC's end of the in-process line.

PcPort::PcPort(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<PcPort> PcPort::Open(const char* portName) {
  const std::string name = NormalizePortName(portName);
  if (name.empty()) return nullptr;
  std::shared_ptr<Core> core;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(name);
    if (it != Registry().end()) core = it->second.lock();
  }
  if (!core) return nullptr;
  std::lock_guard<std::mutex> lock(core->mu);
  if (core->Dead() || core->pcOpen) return nullptr;
  const Nanos now = core->Now();
  core->AdvanceTo(now);
  core->PcOpened(now);
  return std::unique_ptr<PcPort>(new PcPort(core));
}

PcPort::~PcPort() {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return;
  const Nanos now = core_->Now();
  core_->AdvanceTo(now);
  core_->PcClosed(now);
}

bool PcPort::Alive() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return !core_->Dead();
}

bool PcPort::SetupQueues(std::int32_t inSize, std::int32_t outSize) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead() || inSize < 0 || outSize < 0) return false;
  core_->AdvanceTo(core_->Now());
  core_->pcInCapacity = static_cast<std::size_t>(inSize);
  core_->pcOutCapacity = static_cast<std::size_t>(outSize);
  return true;
}

bool PcPort::GetLine(LineSettings* settings) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return false;
  *settings = core_->pc;
  return true;
}

bool PcPort::SetLine(const LineSettings& settings) {
  if (!CheckSettings(settings).empty()) return false;
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return false;
  // Everything up to now happened at the old settings.
  core_->AdvanceTo(core_->Now());
  core_->SetPcSettings(settings);
  return true;
}

bool PcPort::Purge(bool rx, bool tx) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return false;
  core_->AdvanceTo(core_->Now());
  if (rx) {
    core_->pcIn.clear();
    core_->overflowLogged = false;
  }
  if (tx) core_->pcOut.clear();
  return true;
}

bool PcPort::Status(std::uint32_t* inQueue, std::uint32_t* outQueue) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return false;
  const Nanos now = core_->Now();
  core_->AdvanceTo(now);
  *inQueue = static_cast<std::uint32_t>(core_->pcIn.size());
  // The character in the transmitter still counts until its last stop bit has gone.
  *outQueue = static_cast<std::uint32_t>(core_->pcOut.size() + (core_->PcTxFreeAt() > now ? 1 : 0));
  return true;
}

int PcPort::Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return -1;
  core_->AdvanceTo(core_->Now());
  int n = 0;
  while (n < maxCount && !core_->pcIn.empty()) {
    if (errors != nullptr) errors[n] = core_->pcIn.front().errored ? 1 : 0;
    buffer[n++] = core_->pcIn.front().byte;
    core_->pcIn.pop_front();
  }
  if (core_->pcIn.empty()) core_->overflowLogged = false;
  return n;
}

int PcPort::Write(const std::uint8_t* data, int count) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return -1;
  const Nanos now = core_->Now();
  core_->AdvanceTo(now);
  int n = 0;
  while (n < count && core_->pcOut.size() < core_->pcOutCapacity) {
    core_->pcOut.push_back({data[n++], now});
  }
  core_->kick = true;
  core_->wake.notify_all();
  return n;
}

bool PcPort::WaitInput(int timeoutMs) {
  const auto deadline = Core::Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  std::unique_lock<std::mutex> lock(core_->mu);
  for (;;) {
    if (core_->Dead()) return false;
    core_->AdvanceTo(core_->Now());
    if (!core_->pcIn.empty()) return true;
    const auto now = Core::Clock::now();
    if (now >= deadline) return false;
    // Bytes arrive at line time; looking again every millisecond is finer than any character.
    lock.unlock();
    std::this_thread::sleep_for(std::min<Core::Clock::duration>(deadline - now, kBusyWait));
    lock.lock();
  }
}

bool PcPort::SetBreak(bool on) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->Dead()) return false;
  const Nanos now = core_->Now();
  core_->AdvanceTo(now);
  core_->SetPcBreak(on, now);
  core_->kick = true;
  core_->wake.notify_all();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The simulator.

struct Simulator::Impl {
  std::shared_ptr<Core> core;
  std::thread thread;
  bool stopRequested = false;        // under core->mu
  std::atomic<bool> stopped{false};  // Stop has begun

  // In-process line.
  std::string comName;

  // Pty. master is written by the thread only after start, and closed by it on hang-up;
  // Stop closes it after the thread has ended.
  int master = -1;
  std::string slavePath;
  std::string linkPath;  // under linkMutex
  mutable std::mutex linkMutex;
  bool slaveOpen = false;   // thread only
  Nanos lastEmptyRead = 0;  // thread only: the master was last found empty then
  Nanos lastStep = 0;       // thread only: when PtyStep last ran

  void RunInProcess();
  void RunPty();
  void PtyStep(Nanos now);
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Simulator::~Simulator() { Stop(); }

std::unique_ptr<Simulator> Simulator::StartOnPty(const Options& options, std::string* error) {
  std::string why = CheckSettings(options.settings);
  if (!why.empty()) {
    if (error) *error = why;
    return nullptr;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    if (error) *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128];
  int packetMode = 1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 ||
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0 ||
      ioctl(master, TIOCPKT, &packetMode) != 0) {
    if (error) *error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
    close(master);
    return nullptr;
  }
  // Raw mode from the start, so nothing the receiver sends is echoed or translated before the
  // PC sets the port up. Opening and closing the slave once also makes the master report a
  // hang-up until the PC opens it, which is how the PC's open and close are seen.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close(master);
    return nullptr;
  }
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  close(slave);

  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<Core>(options, false);
  impl->master = master;
  impl->slavePath = name;
  Core& core = *impl->core;
  {
    std::lock_guard<std::mutex> lock(core.mu);
    Event e = core.MakeEvent(EventKind::Started, 0);
    e.text = "receiver started at " + ToString(core.receiver) + " on " + impl->slavePath;
    core.log.Add(std::move(e));
    e = core.MakeEvent(EventKind::PcSettingsAssumed, 0);
    e.text =
        "a pseudo-terminal hides the PC's parity and data bits: they are taken to be the "
        "receiver's own";
    core.log.Add(std::move(e));
    core.SetFaults(options.faults, 0);
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->RunPty(); });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

std::unique_ptr<Simulator> Simulator::StartInProcess(int comNumber, const Options& options,
                                                     std::string* error) {
  std::string why = CheckSettings(options.settings);
  if (why.empty() && (comNumber < 1 || comNumber > 255)) {
    why = "COM port number " + std::to_string(comNumber) + " is not 1 to 255";
  }
  if (!why.empty()) {
    if (error) *error = why;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<Core>(options, true);
  impl->comName = "COM" + std::to_string(comNumber);
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& slot = Registry()[impl->comName];
    if (auto other = slot.lock(); other) {
      std::lock_guard<std::mutex> coreLock(other->mu);
      if (!other->stopped) {
        if (error) *error = impl->comName + " is already taken by another simulator";
        return nullptr;
      }
    }
    slot = impl->core;
  }
  Core& core = *impl->core;
  {
    std::lock_guard<std::mutex> lock(core.mu);
    Event e = core.MakeEvent(EventKind::Started, 0);
    e.text = "receiver started at " + ToString(core.receiver) + " on the in-process line as " +
             impl->comName;
    core.log.Add(std::move(e));
    core.SetFaults(options.faults, 0);
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->RunInProcess(); });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

void Simulator::Impl::RunInProcess() {
  std::unique_lock<std::mutex> lock(core->mu);
  while (!stopRequested) {
    const Nanos now = core->Now();
    core->AdvanceTo(now);
    auto wait = core->Busy(now) ? kBusyWait : kIdleWait;
    if (core->hangUpAt > 0 && !core->Dead()) {
      wait = std::min<std::chrono::milliseconds>(wait, Until(now, core->hangUpAt));
    }
    core->wake.wait_for(lock, wait, [this] { return stopRequested || core->kick; });
    core->kick = false;
  }
}

void Simulator::Impl::PtyStep(Nanos now) {
  core->AdvanceTo(now);
  if (core->Dead()) return;

  // The PC's open and close show as the master's hang-up flag.
  pollfd p{master, 0, 0};
  const bool hangUpFlag = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  if (hangUpFlag == slaveOpen) {
    slaveOpen = !hangUpFlag;
    if (slaveOpen) {
      // Whatever the PC has written since was written after the last look.
      lastEmptyRead = std::max(lastEmptyRead, lastStep);
      core->PcOpened(now);
    } else {
      core->PcClosed(now);
    }
  }

  // The PC's baud rate and stop bits as its side of the pty has them.
  termios tio{};
  if (tcgetattr(master, &tio) == 0) {
    LineSettings pc = core->pc;
    const std::int32_t baud = serial::platform::termios_speed::BaudFromSpeed(cfgetospeed(&tio));
    if (baud > 0) pc.baudRate = baud;
    pc.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    pc.parity = core->receiver.parity;
    pc.dataBits = core->receiver.dataBits;
    if (!(pc == core->pc)) core->SetPcSettings(pc);
  }

  // Take every byte the PC has written off the pty as soon as it is there, in order; the wire
  // then carries them one after the other at the PC's baud rate, from when the first of them
  // could have been written. Taken one at a time as the wire frees, each would wait for this
  // thread to wake once more, and on a busy machine the late wake-ups add up: the bytes would
  // leave later and later after the PC reckons them gone, and a switch of its settings that
  // follows would catch the last of them. (A pty reports no output queue to the PC, so the PC
  // can only reckon.) The master is in packet mode: a read brings a status byte first, and a
  // purge of the PC's output (which on Linux leaves what the master has not read in place)
  // shows as TIOCPKT_FLUSHWRITE, upon which the bytes not yet on the wire are dropped, as a
  // UART's driver drops them. (Bytes the PC wrote after its purge and before this look go with
  // them: the pty cannot tell them apart.)
  for (;;) {
    std::uint8_t packet[2];
    const ssize_t n = read(master, packet, sizeof packet);
    if (n <= 0) {
      lastEmptyRead = now;
      break;
    }
    if (packet[0] != TIOCPKT_DATA) {
      if ((packet[0] & TIOCPKT_FLUSHWRITE) != 0) {
        tcflush(master, TCIFLUSH);
        core->pcOut.clear();
      }
      continue;
    }
    if (n < 2) continue;
    core->pcOut.push_back({packet[1], lastEmptyRead});
  }
  core->AdvanceTo(now);

  lastStep = now;

  // Hand the PC what its UART delivered.
  if (!core->pcIn.empty()) {
    // A pty carries bytes only: what an error flag would say is lost on this way in.
    std::vector<std::uint8_t> out;
    out.reserve(core->pcIn.size());
    for (const Core::Delivered& d : core->pcIn) out.push_back(d.byte);
    core->pcIn.clear();
    const ssize_t n = write(master, out.data(), out.size());
    if (n >= 0 && static_cast<std::size_t>(n) < out.size() && !core->overflowLogged) {
      core->overflowLogged = true;
      Event e = core->MakeEvent(EventKind::InputOverflow, now);
      e.text = "the PC's side of the pty is full: received bytes lost";
      core->log.Add(std::move(e));
    }
    if (n == static_cast<ssize_t>(out.size())) core->overflowLogged = false;
  }
}

void Simulator::Impl::RunPty() {
  std::unique_lock<std::mutex> lock(core->mu);
  while (!stopRequested) {
    Nanos now = core->Now();
    PtyStep(now);
    if (core->hungUp && master >= 0) {
      // Pulling the cable: the PC's end sees a hang-up, and the device is gone once it lets go.
      close(master);
      master = -1;
    }
    if (core->Dead()) {
      core->wake.wait(lock, [this] { return stopRequested; });
      break;
    }
    auto wait = core->Busy(now) ? kBusyWait : kIdleWait;
    if (core->hangUpAt > 0) {
      wait = std::min<std::chrono::milliseconds>(wait, Until(now, core->hangUpAt));
    }
    if (slaveOpen) {
      // Wake as soon as the PC writes (or purges); the byte arrived after the read that found
      // none. (With the slave closed the master reports a hang-up at once, so then only a timed
      // wait.)
      lock.unlock();
      pollfd p{master, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(wait.count()));
      lock.lock();
      if (ready == 1 && (p.revents & POLLIN) != 0) lastEmptyRead = core->Now();
    } else {
      core->wake.wait_for(lock, wait, [this] { return stopRequested; });
    }
  }
}

bool Simulator::OfferAsCom(int comNumber, const std::string& configDir, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (impl_->slavePath.empty()) return fail("only a simulator on a pseudo-terminal has a path");
  if (comNumber < 1 || comNumber > 255) {
    return fail("COM port number " + std::to_string(comNumber) + " is not 1 to 255");
  }
  std::lock_guard<std::mutex> lock(impl_->linkMutex);
  if (impl_->stopped) return fail("the simulator has stopped");
  if (!impl_->linkPath.empty()) return fail("already offered as " + impl_->linkPath);
  if (configDir.empty()) return fail("no configuration folder given");
  std::string why;
  const std::string link = serial::WritePortEntry(configDir, comNumber,
                                                  {serial::PortEntry::Kind::Link, impl_->slavePath},
                                                  &why, serial::PortConvention::Posix);
  if (link.empty()) return fail(why);
  impl_->linkPath = link;
  return true;
}

std::string Simulator::DevicePath() const {
  return impl_->slavePath.empty() ? impl_->comName : impl_->slavePath;
}

std::string Simulator::LinkPath() const {
  std::lock_guard<std::mutex> lock(impl_->linkMutex);
  return impl_->linkPath;
}

LineSettings Simulator::Settings() const {
  std::lock_guard<std::mutex> lock(impl_->core->mu);
  return impl_->core->receiver;
}

bool Simulator::SetSettings(const LineSettings& settings) {
  if (!CheckSettings(settings).empty()) return false;
  Core& core = *impl_->core;
  std::lock_guard<std::mutex> lock(core.mu);
  const Nanos now = core.Now();
  core.AdvanceTo(now);
  core.SwitchTo(settings, now, "set by hand");
  return true;
}

LineSettings Simulator::PcSettings() const {
  std::lock_guard<std::mutex> lock(impl_->core->mu);
  return impl_->core->pc;
}

void Simulator::SetFaults(const Faults& faults) {
  Core& core = *impl_->core;
  std::lock_guard<std::mutex> lock(core.mu);
  const Nanos now = core.Now();
  core.AdvanceTo(now);
  core.SetFaults(faults, now);
  core.kick = true;
  core.wake.notify_all();
}

std::vector<Event> Simulator::Events() const { return impl_->core->log.All(); }

std::vector<Event> Simulator::EventsOf(EventKind kind) const { return impl_->core->log.Of(kind); }

std::size_t Simulator::CountEvents(EventKind kind) const { return impl_->core->log.Count(kind); }

bool Simulator::WaitForEvents(EventKind kind, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  return impl_->core->log.WaitFor(kind, count, timeout);
}

void Simulator::ClearEvents() { impl_->core->log.Clear(); }

bool Simulator::HungUp() const {
  std::lock_guard<std::mutex> lock(impl_->core->mu);
  return impl_->core->hungUp;
}

void Simulator::Stop() {
  if (impl_->stopped.exchange(true)) return;
  Core& core = *impl_->core;
  {
    std::lock_guard<std::mutex> lock(core.mu);
    impl_->stopRequested = true;
    core.wake.notify_all();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    std::lock_guard<std::mutex> lock(core.mu);
    core.AdvanceTo(core.Now());
    core.stopped = true;
    Event e = core.MakeEvent(EventKind::Stopped, core.Now());
    e.text = "stopped";
    core.log.Add(std::move(e));
  }
  if (impl_->master >= 0) {
    close(impl_->master);
    impl_->master = -1;
  }
  if (!impl_->comName.empty()) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(impl_->comName);
    if (it != Registry().end() && it->second.lock() == impl_->core) Registry().erase(it);
  }
  std::lock_guard<std::mutex> linkLock(impl_->linkMutex);
  if (!impl_->linkPath.empty()) {
    char target[256];
    const ssize_t n = readlink(impl_->linkPath.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == impl_->slavePath) {
      unlink(impl_->linkPath.c_str());
    }
  }
}

}  // namespace tavrel::sim

#include "sim_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "link/packet_link.h"
#include "link/receiver_flag.h"

namespace simtest {

using namespace std::chrono_literals;

TempConfigDir::TempConfigDir() {
  char dirTemplate[] = "/tmp/tavrel-sim-test-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = dirTemplate;
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
    hadOld_ = true;
    old_ = old;
  }
  setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

TempConfigDir::~TempConfigDir() {
  if (hadOld_) {
    setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FoundFlag::FoundFlag() { BindReceiverFound(&flag_); }
FoundFlag::~FoundFlag() { BindReceiverFound(nullptr); }

bool OpenLink(std::uint8_t port, const sim::LineSettings& pc) {
  return PacketLinkOpen(&ReceiverLink, port, pc.baudRate, pc.dataBits,
                        static_cast<std::uint8_t>(pc.parity),
                        static_cast<std::uint8_t>(pc.stopBits));
}

bool ProbeUntilFound(FoundFlag& flag, std::chrono::milliseconds timeout) {
  flag.Clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    SendProbe();
    std::this_thread::sleep_for(100ms);
    PacketLinkPoll(&ReceiverLink, OnPacket);
    if (flag.Set()) return true;
  }
  return false;
}

void PollFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    PacketLinkPoll(&ReceiverLink, OnPacket);
  }
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

sim::Options At(const sim::LineSettings& settings) {
  sim::Options options;
  options.settings = settings;
  return options;
}

std::string Name(const sim::LineSettings& settings) {
  std::string name = sim::ToString(settings);
  for (char& c : name) c = c == ' ' ? '_' : c;
  return name;
}

}  // namespace simtest

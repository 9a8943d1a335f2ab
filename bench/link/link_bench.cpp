// Link figures: decoder throughput on a stream of realistic frames (MB/s), and the cost of
// one poll of an open buffered port with nothing received (a pseudo-terminal stands in for
// the serial device).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "link/receiver_flag.h"
#include "serial/serial.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

// The link record of this file's runs, one port at a time.
PacketLink ReceiverLink{};

// What a port carries during detection and reconfiguration: probes, probe replies (one with a
// stuffed DLE in the body), configuration packets, and the odd burst of line noise.
std::vector<std::uint8_t> RealisticStream(std::size_t size) {
  std::vector<std::uint8_t> stream;
  std::uint8_t frame[kFrameBufferSize];
  const std::uint8_t reply[11] = {0x45, 0x54, 0x53, 0x49, 0x4D, 0x10, 0x03, 0x45, 0x00, 0x01, 0xFF};
  const std::uint8_t probe[1] = {kProbeId};
  std::uint8_t config[kPortConfigPacketLength];
  BuildPortConfigPacket({0xFF, 7, 3, 0, 0, 2, 2}, config);
  std::uint32_t noise = 1;
  for (int i = 0; stream.size() < size; ++i) {
    std::int32_t n = 0;
    switch (i % 8) {
      case 0:
      case 2:
      case 4:
      case 6:
        n = BuildFrame(sizeof reply, reply, frame);
        break;
      case 1:
      case 5:
        n = BuildFrame(sizeof probe, probe, frame);
        break;
      case 3:
        n = BuildFrame(sizeof config, config, frame);
        break;
      default:
        for (n = 0; n < 12; ++n) {
          noise = noise * 1664525u + 1013904223u;
          frame[n] = static_cast<std::uint8_t>(noise >> 24);
        }
        break;
    }
    stream.insert(stream.end(), frame, frame + n);
  }
  stream.resize(size);
  return stream;
}

int packetsSeen = 0;
void Count(PacketLink*) { ++packetsSeen; }

void BM_DecodeByteThroughput(benchmark::State& state) {
  static PacketLink link;
  std::memset(&link, 0, sizeof link);
  const std::vector<std::uint8_t> stream = RealisticStream(kRawBufferSize);
  packetsSeen = 0;
  for (auto _ : state) {
    std::memcpy(link.RawBuffer, stream.data(), stream.size());
    link.ReadPos = 0;
    link.RawLeft = static_cast<std::uint32_t>(stream.size());
    while (link.RawLeft > 0) {
      if (DecodeByte(&link) > 0) Count(&link);
    }
    link.ReadPos = 0;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
  state.counters["packets_per_chunk"] =
      static_cast<double>(packetsSeen) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeByteThroughput);

// An open buffered port on a pseudo-terminal, offered as COM7 in a private config folder.
class PtyPort {
 public:
  PtyPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    folder_.Link(kPort, ptsname(master_));
    open_ = PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1);
    // Past the port's start delay, so its I/O thread is running its passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ~PtyPort() {
    SerialClose(static_cast<PortNumber>(kPort));
    if (master_ >= 0) close(master_);
  }
  bool open() const { return open_; }

  static constexpr std::int32_t kPort = 7;

 private:
  test_support::PortFolder folder_;
  int master_ = -1;
  bool open_ = false;
};

void BM_PollNothingReceived(benchmark::State& state) {
  PtyPort port;
  if (!port.open()) {
    state.SkipWithError("could not open a pseudo-terminal as a buffered port");
    return;
  }
  packetsSeen = 0;
  for (auto _ : state) {
    PacketLinkPoll(&ReceiverLink, Count);
  }
  if (packetsSeen != 0) state.SkipWithError("a packet arrived on an idle line");
}
BENCHMARK(BM_PollNothingReceived)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// The Windows test programs' side of the far-end peer (tavrel-wine-peer): a connection to the
// native program that holds the pseudo-terminals and simulators behind the COM ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer_hex.h"

namespace wine_test {

struct PeerLine {
  long baud = -1;
  int stopBits = -1;
  int dataBits = -1;
};

struct SimFrame {
  int id = -1;
  long pcBaud = -1;
  int pcStopBits = -1;
  std::vector<std::uint8_t> body;
};

class Peer {
 public:
  // Connects to the peer named by TAVREL_PEER; Connected() tells whether that worked.
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Connected() const { return connected_; }
  // What went wrong last (connection or an "ERR" reply).
  const std::string& Error() const { return error_; }

  // A fresh pseudo-terminal behind COMn; false on failure.
  bool NewPty(int n);
  // Writes the bytes at the far end.
  bool Send(int n, const std::vector<std::uint8_t>& bytes);
  // Reads at the far end until `count` bytes have come or `ms` have passed.
  std::vector<std::uint8_t> Recv(int n, std::size_t count, int ms);
  // The settings the near end applied, as the far end sees them (baud rate, stop bits).
  PeerLine Line(int n);
  // Whether the near end has the device open; false also on failure.
  bool NearEndOpen(int n);
  bool HangUp(int n);

  // A receiver simulator behind COMn: "9600 none 8 1", optionally followed by faults.
  bool StartSim(int n, const std::string& settingsAndFaults);
  // The receiver's settings now: "BAUD PARITY DATA STOP" (parity 0 none, 1 odd, 2 even).
  std::string SimSettings(int n);
  bool SimWait(int n, const std::string& kind, int count, int ms);
  std::vector<SimFrame> SimFrames(int n);
  std::string SimLog(int n);

 private:
  // Sends one request and returns the reply's text after "OK" (or nothing, with Error set).
  bool Call(const std::string& request, std::string* reply);
  bool ReadLine(std::string* line);

  std::uintptr_t socket_;
  bool connected_ = false;
  std::string error_;
  std::string pending_;
};

}  // namespace wine_test

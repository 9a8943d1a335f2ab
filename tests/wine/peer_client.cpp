/*
 * Talks to the far-end peer over TCP using a line protocol. The constructor reads "host:port" from
 * TAVREL_PEER and connects. Each request is one text line, and each answer is one line that starts
 * with "OK"; any other answer becomes the error text. Call writes the request and reads the answer
 * through ReadLine, which keeps unread bytes in pending_ between calls, so lines split across
 * reads or arriving together stay whole. The public methods build the request words and parse what
 * follows "OK ": hex bytes, numbers, or "1" for yes.
 */
#include "peer_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <sstream>

namespace wine_test {

namespace {

SOCKET AsSocket(std::uintptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

Peer::Peer() : socket_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
  const char* where = std::getenv("TAVREL_PEER");
  if (where == nullptr) {
    error_ = "TAVREL_PEER is not set: run under tavrel-wine-peer";
    return;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "WSAStartup failed";
    return;
  }
  const std::string text = where;
  const std::size_t colon = text.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
  address.sin_addr.s_addr = inet_addr(text.substr(0, colon).c_str());
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET ||
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error_ = "cannot connect to the peer at " + text;
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  socket_ = static_cast<std::uintptr_t>(s);
  connected_ = true;
}

Peer::~Peer() {
  // Failed constructors never set connected_, so only a socket that connected is closed here.
  if (connected_) closesocket(AsSocket(socket_));
  WSACleanup();
}

bool Peer::ReadLine(std::string* line) {
  for (;;) {
    // pending_ may already hold a whole line left over from an earlier recv, so it is searched
    // before reading more.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      // Everything up to and including the newline goes, so the next call starts at the following
      // line.
      pending_.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const int k = recv(AsSocket(socket_), buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value is an error; both end the read with Error set.
    if (k <= 0) {
      error_ = "the peer closed the connection";
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(k));
  }
}

bool Peer::Call(const std::string& request, std::string* reply) {
  if (!connected_) return false;
  const std::string line = request + "\n";
  std::size_t done = 0;
  // send may take only part of the line, so the loop goes on from done until every byte is out.
  while (done < line.size()) {
    const int w =
        send(AsSocket(socket_), line.data() + done, static_cast<int>(line.size() - done), 0);
    if (w <= 0) {
      error_ = "cannot send to the peer";
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  std::string answer;
  if (!ReadLine(&answer)) return false;
  // rfind at position 0 is a prefix test. The reply is the text after the three characters "OK ",
  // so "OK 1a2b" gives "1a2b" and a bare "OK" gives an empty reply.
  if (answer.rfind("OK", 0) != 0) {
    error_ = request + ": " + answer;
    return false;
  }
  *reply = answer.size() > 3 ? answer.substr(3) : std::string();
  return true;
}

bool Peer::NewPty(int n) {
  std::string reply;
  return Call("PTY " + std::to_string(n), &reply);
}

bool Peer::Send(int n, const std::vector<std::uint8_t>& bytes) {
  std::string reply;
  return Call("SEND " + std::to_string(n) + " " + Hex(bytes), &reply);
}

std::vector<std::uint8_t> Peer::Recv(int n, std::size_t count, int ms) {
  std::string reply;
  std::vector<std::uint8_t> bytes;
  if (Call("RECV " + std::to_string(n) + " " + std::to_string(count) + " " + std::to_string(ms),
           &reply)) {
    // Hex that FromHex rejects leaves bytes empty, so it reads the same as no bytes.
    FromHex(reply, &bytes);
  }
  return bytes;
}

PeerLine Peer::Line(int n) {
  std::string reply;
  PeerLine line;
  if (Call("LINE " + std::to_string(n), &reply)) {
    // The fields come in order baud, stop bits, data bits, e.g. "9600 1 8".
    std::istringstream(reply) >> line.baud >> line.stopBits >> line.dataBits;
  }
  return line;
}

bool Peer::NearEndOpen(int n) {
  std::string reply;
  // True only when the call succeeds and the reply is exactly "1".
  return Call("OPENED " + std::to_string(n), &reply) && reply == "1";
}

bool Peer::HangUp(int n) {
  std::string reply;
  return Call("HANGUP " + std::to_string(n), &reply);
}

bool Peer::StartSim(int n, const std::string& settingsAndFaults) {
  std::string reply;
  return Call("SIM " + std::to_string(n) + " " + settingsAndFaults, &reply);
}

std::string Peer::SimSettings(int n) {
  std::string reply;
  // An empty string on failure, with Error set.
  return Call("SIMSETTINGS " + std::to_string(n), &reply) ? reply : std::string();
}

bool Peer::SimWait(int n, const std::string& kind, int count, int ms) {
  std::string reply;
  return Call("SIMWAIT " + std::to_string(n) + " " + kind + " " + std::to_string(count) + " " +
                  std::to_string(ms),
              &reply) &&
         reply == "1";
}

std::vector<SimFrame> Peer::SimFrames(int n) {
  std::string reply;
  std::vector<SimFrame> frames;
  if (!Call("SIMFRAMES " + std::to_string(n), &reply)) return frames;
  std::istringstream in(reply);
  std::string item;
  // Items are separated by whitespace, each "id:baud:stop:body". For example, "3:9600:1:0a0b"
  // gives id 3, pcBaud 9600, pcStopBits 1 and body {0x0a, 0x0b}.
  while (in >> item) {
    SimFrame frame;
    std::istringstream fields(item);
    std::string id, baud, stop, body;
    std::getline(fields, id, ':');
    std::getline(fields, baud, ':');
    std::getline(fields, stop, ':');
    std::getline(fields, body);
    frame.id = std::stoi(id);
    frame.pcBaud = std::stol(baud);
    frame.pcStopBits = std::stoi(stop);
    // A body of "-" stands for an empty frame.
    if (body != "-") FromHex(body, &frame.body);
    frames.push_back(frame);
  }
  return frames;
}

std::string Peer::SimLog(int n) {
  std::string reply;
  // On failure the error text is returned in place of the log.
  if (!Call("SIMLOG " + std::to_string(n), &reply)) return Error();
  std::string log;
  // The OK reply carries the count of lines that follow it. They are read through ReadLine, so
  // they come from the same pending_ buffer as the reply.
  const int lines = std::atoi(reply.c_str());
  for (int i = 0; i < lines; ++i) {
    std::string line;
    if (!ReadLine(&line)) break;
    log += line + "\n";
  }
  return log;
}

}  // namespace wine_test

// The far end of the serial lines that Windows test programs use under Wine.
//
//   tavrel-wine-peer --ports DIR -- COMMAND [ARG...]
//
// A Windows program cannot hold the master side of a pseudo-terminal, so this native program
// does it for them. It runs COMMAND (wine and the test program) and serves it, over a TCP
// connection on the loopback interface whose address it passes in TAVREL_PEER ("127.0.0.1:N"),
// a line-based protocol: the test asks for a fresh pseudo-terminal or a receiver simulator
// behind "COMn", and then plays and checks the far end of that line. DIR holds the links comN
// that the Wine prefix maps its COM ports to; the peer points them at the slaves it makes.
//
// Requests, one line each; replies "OK ..." or "ERR reason" (SIMLOG: "OK k", then k lines):
//   PTY n                      new pty behind COMn (whatever was behind it hangs up)
//   SEND n HEX                 writes the bytes at the far end
//   RECV n COUNT MS            reads until COUNT bytes or MS ms have passed: "OK HEX"
//   LINE n                     the settings that the near end applied: "OK BAUD STOP DATA"
//   OPENED n                   "OK 1" while the near end has the device open, else "OK 0"
//   HANGUP n                   closes the far end (the near end's line hangs up)
//   SIM n BAUD PARITY DATA STOP [FAULT...]   a receiver simulator behind COMn
//   SIMSETTINGS n              the receiver's settings now: "OK BAUD PARITY DATA STOP"
//   SIMWAIT n KIND COUNT MS    "OK 1" once COUNT events of KIND are logged, "OK 0" at time-out
//   SIMFRAMES n                every frame the receiver decoded:
//                              "OK ID:PCBAUD:PCSTOP:HEXBODY ..." (HEXBODY "-" when empty)
//   SIMLOG n                   the simulator's log
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef TAVREL_PEER_HAS_SIM
#include "peer_hex.h"
#include "sim/simulator.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using wine_test::FromHex;
using wine_test::Hex;

volatile sig_atomic_t gStopSignal = 0;

void OnSignal(int signal) { gStopSignal = signal; }

struct Endpoint {
  int master = -1;
  std::string slave;
#ifdef TAVREL_PEER_HAS_SIM
  std::unique_ptr<tavrel::sim::Simulator> simulator;
#endif
};

std::string gPorts;
std::map<int, Endpoint> gEndpoints;

// Points DIR/comN at target, replacing whatever link was there in one step.
bool PointLink(int n, const std::string& target) {
  const std::string link = gPorts + "/com" + std::to_string(n);
  const std::string temp = link + ".new";
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) return false;
  return rename(temp.c_str(), link.c_str()) == 0;
}

void Release(int n) {
  auto it = gEndpoints.find(n);
  if (it == gEndpoints.end()) return;
#ifdef TAVREL_PEER_HAS_SIM
  if (it->second.simulator) it->second.simulator->Stop();
#endif
  if (it->second.master >= 0) close(it->second.master);
  gEndpoints.erase(it);
  // A dangling link: the port's device is missing until something new is put behind it.
  PointLink(n, "/nonexistent/tavrel-port-" + std::to_string(n));
}

std::string NewPty(int n) {
  Release(n);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return "ERR posix_openpt: " + std::string(std::strerror(errno));
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return "ERR grantpt/unlockpt";
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    close(master);
    return "ERR ptsname";
  }
  // The slave starts out as a plain UART would: raw, no echo, no translation.
  termios tio;
  if (tcgetattr(master, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(master, TCSANOW, &tio);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  Endpoint endpoint;
  endpoint.master = master;
  endpoint.slave = name;
  gEndpoints[n] = std::move(endpoint);
  if (!PointLink(n, name)) return "ERR link: " + std::string(std::strerror(errno));
  return "OK " + std::string(name);
}

Endpoint* Find(int n) {
  auto it = gEndpoints.find(n);
  return it == gEndpoints.end() || it->second.master < 0 ? nullptr : &it->second;
}

std::string Send(int n, const std::string& hex) {
  Endpoint* e = Find(n);
  std::vector<std::uint8_t> bytes;
  if (e == nullptr) return "ERR no pty behind COM" + std::to_string(n);
  if (!FromHex(hex, &bytes)) return "ERR bad hex";
  std::size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < bytes.size()) {
    const ssize_t w = write(e->master, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR)
      return "ERR write: " + std::string(strerror(errno));
    if (Clock::now() > deadline) return "ERR write timed out after " + std::to_string(done);
    pollfd p{e->master, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  return "OK";
}

std::string Recv(int n, long count, long ms) {
  Endpoint* e = Find(n);
  if (e == nullptr) return "ERR no pty behind COM" + std::to_string(n);
  std::vector<std::uint8_t> got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::uint8_t chunk[4096];
  while (static_cast<long>(got.size()) < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{e->master, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (r > 0 && (p.revents & POLLIN) != 0) {
      const std::size_t want = std::min<std::size_t>(sizeof chunk, count - got.size());
      const ssize_t k = read(e->master, chunk, want);
      if (k > 0) got.insert(got.end(), chunk, chunk + k);
    } else if (r > 0) {
      // POLLHUP alone: nobody has the slave open; wait for the near end.
      usleep(10000);
    }
  }
  return "OK " + Hex(got);
}

long BaudOf(speed_t speed) {
  static const std::pair<speed_t, long> kRates[] = {
      {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B0, 0}};
  for (const auto& [s, baud] : kRates) {
    if (s == speed) return baud;
  }
  return -1;
}

std::string Line(int n) {
  Endpoint* e = Find(n);
  if (e == nullptr) return "ERR no pty behind COM" + std::to_string(n);
  termios tio;
  if (tcgetattr(e->master, &tio) != 0) return "ERR tcgetattr";
  const int data = (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS8 ? 8 : 0;
  return "OK " + std::to_string(BaudOf(cfgetospeed(&tio))) + " " +
         ((tio.c_cflag & CSTOPB) != 0 ? "2" : "1") + " " + std::to_string(data);
}

std::string Opened(int n) {
  Endpoint* e = Find(n);
  if (e == nullptr) return "ERR no pty behind COM" + std::to_string(n);
  // The master reports a hang-up exactly while no one has the slave open.
  pollfd p{e->master, 0, 0};
  if (poll(&p, 1, 0) < 0) return "ERR poll";
  return (p.revents & POLLHUP) != 0 ? "OK 0" : "OK 1";
}

#ifdef TAVREL_PEER_HAS_SIM
tavrel::sim::Simulator* FindSim(int n) {
  auto it = gEndpoints.find(n);
  return it == gEndpoints.end() ? nullptr : it->second.simulator.get();
}

bool ParseKind(const std::string& text, tavrel::sim::EventKind* kind) {
  for (int k = 0; k <= static_cast<int>(tavrel::sim::EventKind::Stopped); ++k) {
    if (text == tavrel::sim::ToString(static_cast<tavrel::sim::EventKind>(k))) {
      *kind = static_cast<tavrel::sim::EventKind>(k);
      return true;
    }
  }
  return false;
}

std::string StartSim(int n, std::istringstream& args) {
  Release(n);
  tavrel::sim::Options options;
  std::string parity;
  if (!(args >> options.settings.baudRate >> parity >> options.settings.dataBits >>
        options.settings.stopBits) ||
      !tavrel::sim::ParseParity(parity, &options.settings.parity)) {
    return "ERR usage: SIM n BAUD PARITY DATA STOP [silent|wrongid|ignoreconfig]";
  }
  std::string fault;
  while (args >> fault) {
    if (fault == "silent") {
      options.faults.reply = tavrel::sim::ReplyFault::Silent;
    } else if (fault == "wrongid") {
      options.faults.reply = tavrel::sim::ReplyFault::WrongId;
    } else if (fault == "ignoreconfig") {
      options.faults.ignoreConfig = true;
    } else {
      return "ERR unknown fault " + fault;
    }
  }
  std::string error;
  auto simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
  if (!simulator) return "ERR " + error;
  const std::string path = simulator->DevicePath();
  Endpoint endpoint;
  endpoint.slave = path;
  endpoint.simulator = std::move(simulator);
  gEndpoints[n] = std::move(endpoint);
  if (!PointLink(n, path)) return "ERR link";
  return "OK " + path;
}

std::string Settings(const tavrel::sim::LineSettings& s) {
  return std::to_string(s.baudRate) + " " + std::to_string(static_cast<int>(s.parity)) + " " +
         std::to_string(s.dataBits) + " " + std::to_string(s.stopBits);
}

std::string SimRequest(const std::string& verb, int n, std::istringstream& args) {
  if (verb == "SIM") return StartSim(n, args);
  tavrel::sim::Simulator* s = FindSim(n);
  if (s == nullptr) return "ERR no simulator behind COM" + std::to_string(n);
  if (verb == "SIMSETTINGS") return "OK " + Settings(s->Settings());
  if (verb == "SIMWAIT") {
    std::string kindText;
    std::size_t count = 0;
    long ms = 0;
    tavrel::sim::EventKind kind;
    if (!(args >> kindText >> count >> ms) || !ParseKind(kindText, &kind)) {
      return "ERR usage: SIMWAIT n KIND COUNT MS";
    }
    return s->WaitForEvents(kind, count, std::chrono::milliseconds(ms)) ? "OK 1" : "OK 0";
  }
  if (verb == "SIMFRAMES") {
    std::string reply = "OK";
    for (const tavrel::sim::Event& e : s->EventsOf(tavrel::sim::EventKind::FrameSeen)) {
      reply += " " + std::to_string(e.packetId) + ":" + std::to_string(e.pc.baudRate) + ":" +
               std::to_string(e.pc.stopBits) + ":" + (e.bytes.empty() ? "-" : Hex(e.bytes));
    }
    return reply;
  }
  if (verb == "SIMLOG") {
    const std::vector<tavrel::sim::Event> events = s->Events();
    std::string reply = "OK " + std::to_string(events.size());
    for (const tavrel::sim::Event& e : events) {
      std::string text = e.text;
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      reply += "\n" + text;
    }
    return reply;
  }
  return "ERR unknown request " + verb;
}
#endif

std::string Handle(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  int n = 0;
  if (!(in >> verb >> n) || n < 1 || n > 99) return "ERR usage: VERB n ...";
  if (verb == "PTY") return NewPty(n);
  if (verb == "SEND") {
    std::string hex;
    in >> hex;
    return Send(n, hex);
  }
  if (verb == "RECV") {
    long count = 0;
    long ms = 0;
    if (!(in >> count >> ms)) return "ERR usage: RECV n COUNT MS";
    return Recv(n, count, ms);
  }
  if (verb == "LINE") return Line(n);
  if (verb == "OPENED") return Opened(n);
  if (verb == "HANGUP") {
    Release(n);
    return "OK";
  }
#ifdef TAVREL_PEER_HAS_SIM
  if (verb.rfind("SIM", 0) == 0) return SimRequest(verb, n, in);
#endif
  return "ERR unknown request " + verb;
}

struct Client {
  int fd;
  std::string pending;
};

bool WriteAll(int fd, const std::string& text, bool socket = true) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = socket ? send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                             : write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Links left by an earlier run may lead to ptys that now belong to someone else.
void ResetLinks() {
  DIR* dir = opendir(gPorts.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    int n = 0;
    char rest = 0;
    if (std::sscanf(entry->d_name, "com%d%c", &n, &rest) == 1 && n >= 1 && n <= 99) {
      PointLink(n, "/nonexistent/tavrel-port-" + std::to_string(n));
    }
  }
  closedir(dir);
}

// Copies what is waiting in each pipe to its output, without waiting for more.
void Forward(const int (&forwards)[2][2]) {
  char buffer[4096];
  for (const auto& f : forwards) {
    for (;;) {
      const ssize_t k = read(f[0], buffer, sizeof buffer);
      if (k <= 0) break;
      if (!WriteAll(f[1], std::string(buffer, static_cast<std::size_t>(k)), false)) break;
    }
  }
}

void ReleaseAll() {
  while (!gEndpoints.empty()) Release(gEndpoints.begin()->first);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc) {
      gPorts = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      first = i + 1;
      break;
    }
  }
  if (gPorts.empty() || first == 0 || first >= argc) {
    std::fprintf(stderr, "usage: %s --ports DIR -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  mkdir(gPorts.c_str(), 0755);
  ResetLinks();

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("tavrel-wine-peer: listen");
    return 2;
  }
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  setenv("TAVREL_PEER", where.c_str(), 1);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The command's output goes through pipes of the peer's own: Wine starts service processes
  // that outlive the command and would otherwise keep the caller's output open (a test runner
  // waiting for its end would wait for them too).
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    std::perror("tavrel-wine-peer: pipe");
    return 2;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("tavrel-wine-peer: fork");
    return 2;
  }
  if (child == 0) {
    // Wine must not outlive the peer, and must not inherit its descriptors (a lock held by the
    // caller, pty masters): the Wine server and its services live on after this run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execvp(argv[first], argv + first);
    std::perror("tavrel-wine-peer: exec");
    _exit(127);
  }

  close(outPipe[1]);
  close(errPipe[1]);
  const int forwards[2][2] = {{outPipe[0], 1}, {errPipe[0], 2}};
  for (const auto& f : forwards) fcntl(f[0], F_SETFL, fcntl(f[0], F_GETFL) | O_NONBLOCK);

  std::vector<Client> clients;
  int status = 0;
  bool childDone = false;
  while (!childDone) {
    if (gStopSignal != 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::vector<pollfd> fds{
        {listener, POLLIN, 0}, {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    constexpr std::size_t kFirstClient = 3;
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients.push_back({fd, {}});
    }
    Forward(forwards);
    for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Client& c = clients[i - kFirstClient];
      char buffer[4096];
      const ssize_t k = recv(c.fd, buffer, sizeof buffer, 0);
      if (k <= 0) {
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.pending.append(buffer, static_cast<std::size_t>(k));
      std::size_t end;
      while ((end = c.pending.find('\n')) != std::string::npos) {
        std::string request = c.pending.substr(0, end);
        c.pending.erase(0, end + 1);
        if (!request.empty() && request.back() == '\r') request.pop_back();
        if (!WriteAll(c.fd, Handle(request) + "\n")) break;
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    childDone = waitpid(child, &status, WNOHANG) == child;
  }
  // All the command wrote is in the pipes by now; what Wine's services keep open is not read.
  Forward(forwards);
  for (const Client& c : clients) close(c.fd);
  ReleaseAll();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// tavrel-cli.exe as a Windows user runs it, under Wine: a child process with its output piped
// back, against the receiver simulator that the native peer keeps behind "COM 6".
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"
#include "peer_client.h"

namespace {

using cli_test::JsonValue;
using wine_test::Peer;

constexpr int kCom = 6;

struct CliResult {
  DWORD status = 0xFFFFFFFF;
  std::string out;  // line ends as "\n"
  std::string err;
};

// The program built beside this test, by its path on the Unix side (Wine's drive Z:).
std::string ProgramPath() {
  std::string path = "Z:" + std::string(TAVREL_CLI_EXE);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(pipe);
  std::string lines;
  for (char c : text) {
    if (c != '\r') lines += c;
  }
  return lines;
}

CliResult RunCli(const std::vector<std::string>& args) {
  CliResult run;
  std::string commandLine = "\"" + ProgramPath() + "\"";
  for (const std::string& arg : args) {
    commandLine += arg.find(' ') == std::string::npos ? " " + arg : " \"" + arg + "\"";
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead;
  HANDLE outWrite;
  HANDLE errRead;
  HANDLE errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    run.err = "CreateProcess failed for " + commandLine;
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
  }
  // Both pipes at once, so that neither fills while the other is read.
  std::thread errReader([&] { run.err = ReadAll(errRead); });
  run.out = ReadAll(outRead);
  errReader.join();
  WaitForSingleObject(process.hProcess, 150000);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

JsonValue Parsed(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(cli_test::ParseJson(text, &value, &error)) << error << "\n" << text;
  return value;
}

class CliUnderWine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.Connected()) << peer_.Error(); }
  void TearDown() override {
    if (HasFailure()) std::printf("simulator log:\n%s", peer_.SimLog(kCom).c_str());
  }

  Peer peer_;
};

// At 9600 baud and one stop bit the receiver answers the quick scan's first combination. Standard
// error stays empty: the settings found are remembered (in %APPDATA%\tavrel) without a note.
TEST_F(CliUnderWine, DetectPrintsTheSettings) {
  ASSERT_TRUE(peer_.StartSim(kCom, "9600 none 8 1")) << peer_.Error();

  const CliResult run = RunCli({"detect", "--port", "COM6"});

  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.out, "9600 8 None 1\n");
  EXPECT_EQ(run.err, "");
  const auto frames = peer_.SimFrames(kCom);
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_EQ(f.pcBaud, 9600);
  EXPECT_TRUE(peer_.SimWait(kCom, "ReplySent", 1, 0));
}

TEST_F(CliUnderWine, SetSwitchesTheReceiverAndConfirms) {
  ASSERT_TRUE(peer_.StartSim(kCom, "9600 none 8 1")) << peer_.Error();

  const CliResult run = RunCli(
      {"set", "--port", "6", "--baud", "19200", "--parity", "even", "--stop", "1", "--json"});

  EXPECT_EQ(run.status, 0u) << run.err;
  const JsonValue v = Parsed(run.out);
  EXPECT_EQ(v["outcome"].string, "set_confirmed");
  EXPECT_EQ(v["port"].string, "COM6");
  EXPECT_EQ(v["device"].string, "\\\\.\\COM6");
  EXPECT_EQ(v["settings"]["baud"].number, 19200);
  EXPECT_EQ(v["settings"]["parity"].string, "Even");
  EXPECT_EQ(v["found"]["baud"].number, 9600);
  // The receiver's end: switched, and the last probes came at the new rate.
  EXPECT_EQ(peer_.SimSettings(kCom), "19200 2 8 1");
  const auto frames = peer_.SimFrames(kCom);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().pcBaud, 19200);
}

// Two ports at once: each run finds its own receiver, reported in port order. COM 5's receiver
// is at 300 baud, a few combinations into the scan, so the two runs overlap for their whole
// length.
TEST_F(CliUnderWine, TwoPortsAtOnceEachFindItsOwnReceiver) {
  constexpr int kOther = 5;
  ASSERT_TRUE(peer_.StartSim(kOther, "300 none 8 1")) << peer_.Error();
  ASSERT_TRUE(peer_.StartSim(kCom, "110 none 8 1")) << peer_.Error();

  const CliResult text = RunCli({"detect", "--port", "COM6", "--port", "COM5"});

  EXPECT_EQ(text.status, 0u) << text.err;
  EXPECT_EQ(text.out, "COM5: 300 8 None 1\nCOM6: 110 8 None 1\n");
  EXPECT_EQ(text.err, "");
  // The receivers' ends: each was probed and answered.
  EXPECT_TRUE(peer_.SimWait(kCom, "ReplySent", 1, 0));
  EXPECT_TRUE(peer_.SimWait(kOther, "ReplySent", 1, 0));

  const CliResult json = RunCli({"detect", "--port", "5-6", "--json"});
  EXPECT_EQ(json.status, 0u) << json.err;
  const JsonValue v = Parsed(json.out);
  ASSERT_EQ(v.array.size(), 2u) << json.out;
  EXPECT_EQ(v.array[0]["port"].string, "COM5");
  EXPECT_EQ(v.array[0]["settings"]["baud"].number, 300);
  EXPECT_EQ(v.array[1]["port"].string, "COM6");
  EXPECT_EQ(v.array[1]["settings"]["baud"].number, 110);
}

TEST_F(CliUnderWine, MissingPortExits3WithTheReason) {
  ASSERT_TRUE(peer_.HangUp(kCom));

  const CliResult run = RunCli({"detect", "--port", "COM6", "--json"});

  EXPECT_EQ(run.status, 3u);
  const JsonValue v = Parsed(run.out);
  EXPECT_EQ(v["outcome"].string, "open_failed");
  EXPECT_FALSE(v["failure"]["text"].string.empty());
  EXPECT_EQ(run.err.rfind("tavrel-cli: cannot open COM 6", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(v["failure"]["text"].string), std::string::npos) << run.err;
}

TEST_F(CliUnderWine, RefusedLinesExit2) {
  const struct {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"detect", "--port", "COM21"}, "--port"},
      // Windows has no device paths to stand in for a port.
      {{"detect", "--device", "/dev/ttyUSB0"}, "--device"},
      {{"set", "--port", "6", "--baud", "57600", "--parity", "none", "--stop", "1"}, "--baud"},
  };
  for (const auto& c : cases) {
    const CliResult run = RunCli(c.args);
    EXPECT_EQ(run.status, 2u) << c.names;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST_F(CliUnderWine, PortsListsTheSystemsComPorts) {
  const CliResult run = RunCli({"ports", "--json"});

  EXPECT_EQ(run.status, 0u) << run.err;
  const JsonValue v = Parsed(run.out);
  ASSERT_EQ(v["ports"].array.size(), 20u);
  const JsonValue& com6 = v["ports"].array[kCom - 1];
  EXPECT_EQ(com6["device"].string, "\\\\.\\COM6");
  // The Wine prefix maps COM 6 to the peer's link.
  EXPECT_TRUE(com6["present"].boolean);

  // Wine lists its serial ports in the registry as Windows does; COM 6 is among them, and on
  // COM 6.
  const JsonValue& devices = v["devices"];
  ASSERT_EQ(devices.type, JsonValue::Type::Array) << run.out;
  const JsonValue* listed = nullptr;
  for (const JsonValue& d : devices.array) {
    if (d["device"].string == "COM6") listed = &d;
  }
  ASSERT_NE(listed, nullptr) << run.out;
  EXPECT_EQ((*listed)["kind"].string, "port");
  ASSERT_EQ((*listed)["com_ports"].array.size(), 1u);
  EXPECT_EQ((*listed)["com_ports"].array[0].number, kCom);
  EXPECT_FALSE((*listed)["description"].string.empty()) << run.out;
}

}  // namespace

// Fixtures for every test folder: a private configuration folder, so that no test reaches the
// user's COM port links, and an environment variable put back as it was.
#pragma once

#include <string>

namespace test_support {

// Puts an environment variable back as it was (or unsets it) on exit.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A private, empty $XDG_CONFIG_HOME: the code under test makes tavrel/ports in it itself.
// Restores the environment and removes the folder on exit.
class TempConfigDir {
 public:
  TempConfigDir();  // throws std::runtime_error when the folder cannot be made
  ~TempConfigDir();
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  EnvGuard xdg_{"XDG_CONFIG_HOME"};
  std::string path_;
};

// Points <configDir>/tavrel/ports/comN at target, making the folder and replacing an existing
// link. Throws std::runtime_error when the link cannot be made.
void LinkCom(const std::string& configDir, int number, const std::string& target);

// A private $XDG_CONFIG_HOME whose tavrel/ports folder is there from the start, for tests that
// place the comN links themselves.
class PortFolder {
 public:
  PortFolder();

  // Points the link comN at target (replacing an existing link).
  void Link(int number, const std::string& target) const { LinkCom(root(), number, target); }
  void Unlink(int number) const;
  const std::string& root() const { return config_.path(); }
  const std::string& ports() const { return ports_; }

 private:
  TempConfigDir config_;
  std::string ports_;
};

}  // namespace test_support

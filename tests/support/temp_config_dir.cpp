/*
 * Gives each test its own XDG_CONFIG_HOME with a tavrel/ports folder in it. TempConfigDir makes a
 * fresh folder under /tmp and points the variable at it, while its EnvGuard member has already
 * saved the old value and puts it back after the folder is removed. PortFolder makes the ports
 * folder up front.
 */
#include "tests/support/temp_config_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string PortsOf(const std::string& configDir) { return configDir + "/tavrel/ports"; }

std::string ComLink(const std::string& ports, int number) {
  return ports + "/com" + std::to_string(number);
}

}  // namespace

EnvGuard::EnvGuard(const char* name) : name_(name) {
  // The value is copied at once, since a later setenv may invalidate getenv's pointer.
  const char* value = std::getenv(name);
  had_ = value != nullptr;
  if (had_) old_ = value;
}

EnvGuard::~EnvGuard() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempConfigDir::TempConfigDir() {
  char pattern[] = "/tmp/tavrel-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
  path_ = pattern;
  setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

// xdg_ outlives this body: the variable is restored once the folder is gone.
TempConfigDir::~TempConfigDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void LinkCom(const std::string& configDir, int number, const std::string& target) {
  const std::string ports = PortsOf(configDir);
  std::filesystem::create_directories(ports);
  const std::string link = ComLink(ports, number);
  // symlink fails if the name exists, so an old link is removed first; unlink's error when none
  // exists is ignored.
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

PortFolder::PortFolder() : ports_(PortsOf(config_.path())) {
  std::filesystem::create_directories(ports_);
}

void PortFolder::Unlink(int number) const { unlink(ComLink(ports_, number).c_str()); }

}  // namespace test_support

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/platform/file_lock.h"

namespace tavrel::serial::platform::lock_file {

std::intptr_t Open(const std::filesystem::path& path, std::string* error) {
  // O_NONBLOCK: a FIFO in the lock file's place would otherwise hold the open until a reader
  // came. O_NOFOLLOW: a link there is refused rather than followed to whatever it names.
  const int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = path.string() + ": " + std::strerror(errno);
    return kNoHandle;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = path.string() + ": not a regular file";
    close(fd);
    return kNoHandle;
  }
  return fd;
}

Attempt TryLock(std::intptr_t handle, std::string* error) {
  // flock, not fcntl's record locks: those belong to the process, so two writers in one
  // process would both hold them, and closing any descriptor of the file would drop them.
  for (;;) {
    if (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return Attempt::Taken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Attempt::HeldElsewhere;
    *error = std::string("cannot lock it: ") + std::strerror(errno);
    return Attempt::Failed;
  }
}

void Close(std::intptr_t handle) { close(static_cast<int>(handle)); }

}  // namespace tavrel::serial::platform::lock_file

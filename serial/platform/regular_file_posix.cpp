#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/platform/regular_file.h"

namespace tavrel::serial::platform {

RegularFileRead ReadRegularFile(const std::filesystem::path& path, bool followLink,
                                std::size_t maxBytes, std::string* text, std::string* error) {
  text->clear();
  // Without O_NONBLOCK, opening a FIFO waits for a writer and opening a device may wait for a
  // carrier; O_NOCTTY keeps a terminal from becoming this process's own.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = std::strerror(errno);
    return RegularFileRead::Failed;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = std::strerror(errno);
    close(fd);
    return RegularFileRead::Failed;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return RegularFileRead::NotRegular;
  }
  text->resize(maxBytes);
  std::size_t got = 0;
  while (got < maxBytes) {
    const ssize_t n = read(fd, text->data() + got, maxBytes - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      *error = std::strerror(errno);
      close(fd);
      text->clear();
      return RegularFileRead::Failed;
    }
  }
  close(fd);
  text->resize(got);
  return RegularFileRead::Read;
}

}  // namespace tavrel::serial::platform

// Writes tavrel-cli's bash completion to the file named, from the declaration of its command
// line. Run by the build; not installed.
#include <cstdio>
#include <fstream>

#include "cli/completion.h"

namespace cli = tavrel::cli;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << cli::BashCompletionScript();
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}

// Writes numbered lines to the diagnostic log, as one program among
// others writing the same file at the same time:
//   diag_log_driver WRITER COUNT
// WRITER is one digit. In the file sink each line is exactly 100 bytes:
// stamp, " INFO ", "WRITER NNNNNN x...". Exit 0, or 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/diag_log.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]).size() != 1) {
    std::fprintf(stderr, "usage: diag_log_driver WRITER COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const std::string padding(100 - 19 - 6 - 9 - 1, 'x');
  for (int i = 0; i < count; ++i) {
    hx5::DiagLogf(hx5::Severity::kInfo, "%s %06d %s", argv[1], i, padding.c_str());
  }
  return 0;
}

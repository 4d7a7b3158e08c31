// Posts one window message to another program's named window over the
// session bus, as a monitor or a setup tool does:
//   bus_post_driver [--folder FOLDER] WINDOW-NAME MESSAGE [WPARAM [LPARAM]]
// Numbers may be hex (0x7F00). The bus folder is the service's, under
// HX5_ROOT, unless --folder names another (a window program's own). Exit 0 when the datagram went out, 1 when no window listens,
// 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/session_bus.h"

namespace {

std::uint32_t Number(const char* text) {
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = hx5::ServiceBusFolder();
  if (argc > 2 && std::string(argv[1]) == "--folder") {
    folder = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: bus_post_driver [--folder FOLDER] WINDOW-NAME MESSAGE [WPARAM [LPARAM]]\n");
    return 2;
  }
  const std::uint32_t wParam = argc > 3 ? Number(argv[3]) : 0;
  const std::uint32_t lParam = argc > 4 ? Number(argv[4]) : 0;
  return hx5::PostToNamedWindow(argv[1], Number(argv[2]), wParam, lParam, folder) ? 0 : 1;
}

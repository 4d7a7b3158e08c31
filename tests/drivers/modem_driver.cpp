// Calls the modem action as the service would, then waits for it, so a test
// can run it in a process of its own: modem_driver PORT TEXT.
#include <cstdio>

#include "alertlib/action_frame.h"
#include "alertlib/hxaact.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: modem_driver PORT TEXT\n");
    return 2;
  }
  if (D_cm_ModemCommand(argv[1], argv[2]) != 1) return 1;
  return hx5::alert::WaitForActions(180000) ? 0 : 3;
}

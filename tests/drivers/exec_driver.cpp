// Runs one program-execution action in a process of its own, holding a
// bound UDP socket that is not close-on-exec, as the service holds its
// telegram port.
//
//   exec_driver <command line> [pid file]
//
// With a pid file, waits until the started program has written its pid
// there and then until the program is gone; exit 3 when it stays behind as
// a zombie of this process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "alertlib/action_frame.h"
#include "alertlib/hxaact.h"

namespace {

using namespace std::chrono_literals;

template <typename Done>
bool WaitUntil(Done done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !done();
       std::this_thread::sleep_for(5ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

int BindUdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pid once the program has written it in whole ("<pid>\n").
int ReadPid(const char* path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.ends_with('\n') ? std::atoi(text.c_str()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: exec_driver <command line> [pid file]\n");
    return 2;
  }
  const int udp = BindUdpSocket();
  if (udp < 0) {
    std::perror("exec_driver: UDP socket");
    return 2;
  }
  if (D_cm_ExecuteCommand(argv[1]) == 0 || !hx5::alert::WaitForActions(30000)) {
    std::fprintf(stderr, "exec_driver: the action did not run to its end\n");
    return 1;
  }
  if (argc == 3) {
    int pid = 0;
    if (!WaitUntil([&] { return (pid = ReadPid(argv[2])) > 0; })) {
      std::fprintf(stderr, "exec_driver: no pid in %s\n", argv[2]);
      return 1;
    }
    // A zombie keeps its /proc entry until its parent, this process, waits.
    const std::string entry = "/proc/" + std::to_string(pid);
    if (!WaitUntil([&] { return access(entry.c_str(), F_OK) != 0; })) {
      std::fprintf(stderr, "exec_driver: process %d was never reaped\n", pid);
      return 3;
    }
  }
  close(udp);
  return 0;
}

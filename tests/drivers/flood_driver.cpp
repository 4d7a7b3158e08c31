// Floods a receiver of outside input with bad datagrams, as a hostile
// local user might:
//   flood_driver udp PORT COUNT
//       COUNT datagrams from one socket to 127.0.0.1:PORT, in turn a
//       3-byte datagram, a head whose piece length passes the bytes sent,
//       and a whole record with code 9999. Prints "port N" (its own) first.
//   flood_driver bus WINDOW-NAME COUNT
//       COUNT 5-byte datagrams from one socket to the named window's bus
//       socket in the service's bus folder under HX5_ROOT, waiting while
//       its queue is full, so that every one arrives.
// Exit 0 when all went out, 1 when not, 2 on bad arguments.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ipc/ipc_data.h"
#include "common/ipc/local_udp.h"
#include "platform/loopback_udp.h"
#include "platform/session_bus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes WithHead(std::uint16_t pieceLength, const Bytes& piece) {
  Bytes out(LocalUdpDatagram::kHeaderSize + piece.size());
  LocalUdpDatagram head;
  head.message = LocalUdpDatagram::kCopyDataMessage;
  head.pieceLength = pieceLength;
  head.pieceNumber = LocalUdpDatagram::kWholeMessage;
  head.Encode(out.data());
  std::memcpy(out.data() + LocalUdpDatagram::kHeaderSize, piece.data(), piece.size());
  return out;
}

int FloodUdp(std::uint16_t port, long count) {
  hx5::LoopbackUdpSocket socket;
  if (socket.Open(0) != 0) return 1;
  std::printf("port %u\n", socket.LocalPort());
  std::fflush(stdout);
  const Bytes record = IpcMessageBlock::FromRecord(CIpcData(9999u)).Bytes();
  const Bytes kinds[] = {Bytes{1, 2, 3}, WithHead(1000, Bytes(10, 0)),
                         WithHead(static_cast<std::uint16_t>(record.size()), record)};
  for (long i = 0; i < count; ++i) {
    const Bytes& bad = kinds[i % 3];
    if (socket.SendTo(port, bad.data(), bad.size()) != 0) return 1;
  }
  return 0;
}

int FloodBus(const std::string& windowName, long count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = hx5::NamedWindowSocketPath(windowName, hx5::ServiceBusFolder());
  if (path.size() >= sizeof address.sun_path) return 1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return 1;
  }
  const unsigned char bad[5] = {'H', 'X', '5', 'W', 0};
  for (long i = 0; i < count; ++i) {
    ssize_t sent;
    do {
      sent = send(fd, bad, sizeof bad, 0);  // blocks while the queue is full
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof bad)) return 1;
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: flood_driver udp PORT COUNT | bus WINDOW-NAME COUNT\n");
    return 2;
  }
  const std::string how = argv[1];
  const long count = std::atol(argv[3]);
  if (how == "udp") return FloodUdp(static_cast<std::uint16_t>(std::atoi(argv[2])), count);
  if (how == "bus") return FloodBus(argv[2], count);
  std::fprintf(stderr, "usage: flood_driver udp PORT COUNT | bus WINDOW-NAME COUNT\n");
  return 2;
}

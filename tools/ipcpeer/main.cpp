// A test peer for the local IPC, on the same bridge as the programs.
//
//   ipcpeer service [--entry NAME] [--max-seconds N]
//       Binds the services entry (default "hx5umb"), prints "ready PORT",
//       and answers each request that wants a reply and carries a block
//       size and a seed in its first 8 data bytes with a record of that
//       block size: the request's header as a reply, the size and seed, then
//       bytes made from the seed. Other records and relayed messages are
//       printed ("record CODE LENGTH uid UID privileged 0|1", "message ...").
//       Ends on SIGTERM or after --max-seconds (default 300).
//   ipcpeer monitor --sizes N,N,... [--rounds N] [--id N] [--entry NAME]
//                   [--timeout-ms N] [--receive-buffer BYTES]
//       Binds a free port, asks the service side for each block size
//       --rounds times (one request at a time) and checks every reply byte
//       by byte. Prints "ok COUNT" and ends with 0, else prints what failed
//       and ends with 1. --receive-buffer plays a non-root monitor, whose
//       buffer the system caps.
//   ipcpeer send --code N [--length N] [--reply N] [--wait-ms N] [--entry NAME] [--dump 1]
//       Sends one record of length zero bytes; with --reply it asks for a
//       reply under that message and prints "reply CODE LENGTH" or
//       "no reply"; with --dump 1 a line "data HEX" of the reply's bytes
//       follows.
//   ipcpeer relay --message N [--mode 1|2] [--wparam N] [--lparam N] [--entry NAME]
//       Relays a plain window message to the service's window.
//   send and relay keep their socket --linger-ms (default 1000) after
//   sending: the receiver finds the sender's owner by the socket, which
//   must still exist when it looks.
//
// Numbers may be written in hex (0x7F00).
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/ipc_data.h"
#include "common/ipc/local_udp.h"
#include "platform/ready_wait.h"
#include "platform/sync.h"

namespace {

constexpr std::uint32_t kRequestCode = 2226;
constexpr std::uint32_t kReplyMessage = 2029;
constexpr std::size_t kRecordOverhead = IpcMessageBlock::kHeaderSize + CIpcData::kHeaderSize;

struct Options {
  std::string command;
  std::map<std::string, std::string> values;

  std::string Text(const std::string& name, const std::string& fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
  std::uint32_t Number(const std::string& name, std::uint32_t fallback) const {
    const auto found = values.find(name);
    return found == values.end()
               ? fallback
               : static_cast<std::uint32_t>(std::strtoul(found->second.c_str(), nullptr, 0));
  }
};

bool ParseOptions(int argc, char** argv, Options& options) {
  if (argc < 2) return false;
  options.command = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return false;
    options.values[argv[i] + 2] = argv[i + 1];
  }
  return true;
}

// The bytes of a reply, all made from its seed.
void FillFromSeed(std::uint8_t* data, std::size_t length, std::uint32_t seed) {
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<std::uint8_t>(x >> 11);
  }
}

std::uint32_t DataWord(const CIpcData& record, std::size_t index) {
  std::uint32_t value = 0;
  if ((index + 1) * 4 <= record.DataLength()) std::memcpy(&value, record.Data() + index * 4, 4);
  return value;
}

// The reply the service side makes for a request of blockSize and seed.
std::unique_ptr<CIpcData> MakeReply(const IpcDataHeader& request, std::uint32_t blockSize,
                                    std::uint32_t seed) {
  auto reply = std::make_unique<CIpcData>();
  reply->Header() = request;
  reply->Header().replyState = CIpcData::kIsReply;
  reply->Header().dataLength = 0;
  reply->SetDataLength(static_cast<std::uint32_t>(blockSize - kRecordOverhead));
  std::memcpy(reply->Data(), &blockSize, 4);
  std::memcpy(reply->Data() + 4, &seed, 4);
  FillFromSeed(reply->Data() + 8, reply->DataLength() - 8, seed);
  return reply;
}

// Keeps what the bridge hands over until the main thread takes it.
class Inbox : public LocalUdpReceiver {
 public:
  struct Item {
    std::unique_ptr<CIpcData> record;  // null for a relayed message
    LocalUdpSender sender;
    std::uint32_t message = 0, wParam = 0, lParam = 0;
    LocalUdpDelivery mode = LocalUdpDelivery::kCopyData;
  };

  bool OnLocalUdpBlock(std::uint32_t, const std::uint8_t* record, std::size_t size,
                       const LocalUdpSender& sender) override {
    Item item;
    item.record = std::make_unique<CIpcData>();
    if (!item.record->Unflatten(size, record)) return false;
    item.sender = sender;
    Put(std::move(item));
    return true;
  }
  bool OnLocalUdpMessage(LocalUdpDelivery mode, std::uint32_t message, std::uint32_t wParam,
                         std::uint32_t lParam, const LocalUdpSender& sender) override {
    Item item;
    item.mode = mode;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    item.sender = sender;
    Put(std::move(item));
    return true;
  }

  // The next item within waitMs.
  bool Take(Item& item, std::uint32_t waitMs) {
    const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        if (!items_.empty()) {
          item = std::move(items_.front());
          items_.pop_front();
          return true;
        }
      }
      const std::int64_t remaining = deadline.RemainingMs();
      if (remaining <= 0) return false;
      arrived_.Wait(static_cast<std::uint32_t>(remaining < 100 ? remaining : 100));
    }
  }

 private:
  void Put(Item item) {
    std::lock_guard guard(mutex_);
    items_.push_back(std::move(item));
    arrived_.Set();
  }

  std::mutex mutex_;
  hx5::Event arrived_{hx5::Event::Mode::kAutoReset};
  std::deque<Item> items_;
};

int RunService(const Options& options) {
  Inbox inbox;
  CLocalUdpBridge bridge;
  if (!bridge.StartLocalUdp(&inbox, options.Text("entry", "hx5umb"), "")) {
    std::printf("cannot bind\n");
    return 2;
  }
  std::printf("ready %u\n", bridge.OwnPort());
  std::fflush(stdout);

  const hx5::Deadline end = hx5::Deadline::In(options.Number("max-seconds", 300) * 1000);
  while (end.RemainingMs() > 0) {
    Inbox::Item item;
    if (!inbox.Take(item, 200)) continue;
    const std::uint32_t uid = item.sender.uid.value_or(0xFFFFFFFFu);
    if (!item.record) {
      std::printf("message 0x%X mode %u wparam %u lparam %u uid %u privileged %d\n", item.message,
                  static_cast<unsigned>(item.mode), item.wParam, item.lParam, uid,
                  item.sender.privileged ? 1 : 0);
      std::fflush(stdout);
      continue;
    }
    const CIpcData& request = *item.record;
    const std::uint32_t blockSize = DataWord(request, 0);
    if (request.Header().replyState == CIpcData::kReplyRequested && request.DataLength() >= 8 &&
        blockSize >= kRecordOverhead + 8 && blockSize <= IpcMessageBlock::kMaxSize) {
      const auto reply = MakeReply(request.Header(), blockSize, DataWord(request, 1));
      if (!bridge.SendRecordTo(item.sender.port, *reply)) {
        std::printf("reply to port %u failed\n", item.sender.port);
        std::fflush(stdout);
      }
      continue;
    }
    std::printf("record %u %u uid %u privileged %d\n", request.Code(), request.DataLength(), uid,
                item.sender.privileged ? 1 : 0);
    std::fflush(stdout);
  }
  return 0;
}

std::vector<std::uint32_t> ParseSizes(const std::string& text) {
  std::vector<std::uint32_t> sizes;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    sizes.push_back(
        static_cast<std::uint32_t>(std::strtoul(text.substr(at, end - at).c_str(), nullptr, 0)));
    at = end + 1;
  }
  return sizes;
}

int RunMonitor(const Options& options) {
  const std::vector<std::uint32_t> sizes = ParseSizes(options.Text("sizes", ""));
  for (const std::uint32_t size : sizes) {
    if (size < kRecordOverhead + 8 || size > IpcMessageBlock::kMaxSize) {
      std::printf("bad size %u\n", size);
      return 2;
    }
  }
  const std::uint32_t rounds = options.Number("rounds", 1);
  const std::uint32_t id = options.Number("id", 1);
  const std::uint32_t timeoutMs = options.Number("timeout-ms", 10000);

  Inbox inbox;
  CLocalUdpBridge bridge;
  if (options.values.count("receive-buffer")) {
    bridge.SetSocketBufferBytes(static_cast<int>(options.Number("receive-buffer", 0)));
  }
  if (!bridge.StartLocalUdp(&inbox, "", options.Text("entry", "hx5umb"))) return 2;

  int failures = 0, good = 0;
  std::uint32_t serial = 0;
  for (std::uint32_t round = 0; round < rounds; ++round) {
    for (const std::uint32_t size : sizes) {
      const std::uint32_t seed = id * 1000003u + ++serial;
      CIpcData request(kRequestCode, kReplyMessage, id);
      request.Header().replyState = CIpcData::kReplyRequested;
      request.SetDataLength(8);
      std::memcpy(request.Data(), &size, 4);
      std::memcpy(request.Data() + 4, &seed, 4);
      if (!bridge.SendLocalUdp(LocalUdpDelivery::kCopyData, LocalUdpDatagram::kCopyDataMessage,
                               IpcMessageBlock::FromRecord(request))) {
        std::printf("send failed: size %u round %u\n", size, round);
        ++failures;
        continue;
      }
      Inbox::Item item;
      if (!inbox.Take(item, timeoutMs) || !item.record) {
        std::printf("no reply: size %u round %u\n", size, round);
        ++failures;
        continue;
      }
      const auto expected = MakeReply(request.Header(), size, seed);
      const CIpcData& reply = *item.record;
      if (reply.Header().replyTarget != id || DataWord(reply, 1) != seed) {
        std::printf("foreign reply: target %u seed %u (size %u round %u)\n",
                    reply.Header().replyTarget, DataWord(reply, 1), size, round);
        ++failures;
      } else if (reply.GetFlatSize() != expected->GetFlatSize() ||
                 std::memcmp(&reply.Header(), &expected->Header(), CIpcData::kHeaderSize) != 0 ||
                 std::memcmp(reply.Data(), expected->Data(), expected->DataLength()) != 0) {
        std::printf("reply differs: size %u round %u\n", size, round);
        ++failures;
      } else {
        ++good;
      }
    }
  }
  std::printf(failures == 0 ? "ok %d\n" : "failed %d of %d\n", failures == 0 ? good : failures,
              good + failures);
  return failures == 0 ? 0 : 1;
}

void Linger(const Options& options) {
  hx5::Event never;
  never.Wait(options.Number("linger-ms", 1000));
}

int RunSend(const Options& options) {
  Inbox inbox;
  CLocalUdpBridge bridge;
  if (!bridge.StartLocalUdp(&inbox, "", options.Text("entry", "hx5umb"))) return 2;
  const std::uint32_t replyMessage = options.Number("reply", 0);
  CIpcData record(options.Number("code", 0), replyMessage, replyMessage ? 1u : 0u);
  record.Header().replyState = replyMessage ? CIpcData::kReplyRequested : CIpcData::kNoReply;
  record.SetDataLength(options.Number("length", 0));
  if (!bridge.SendRecordTo(bridge.PeerPort(), record)) {
    std::printf("send failed\n");
    return 1;
  }
  if (replyMessage) {
    Inbox::Item item;
    if (inbox.Take(item, options.Number("wait-ms", 2000)) && item.record) {
      std::printf("reply %u %u\n", item.record->Code(), item.record->DataLength());
      if (options.Number("dump", 0) != 0) {
        std::printf("data ");
        const std::uint8_t* data = item.record->Data();
        for (std::uint32_t i = 0; i < item.record->DataLength(); ++i) std::printf("%02X", data[i]);
        std::printf("\n");
      }
    } else {
      std::printf("no reply\n");
    }
  } else {
    Linger(options);
  }
  return 0;
}

int RunRelay(const Options& options) {
  Inbox inbox;
  CLocalUdpBridge bridge;
  if (!bridge.StartLocalUdp(&inbox, "", options.Text("entry", "hx5umb"))) return 2;
  const std::uint32_t message = options.Number("message", 0);
  const auto mode = static_cast<LocalUdpDelivery>(options.Number("mode", 1));
  const bool sent =
      bridge.SendLocalUdp(mode, message,
                          IpcMessageBlock::ForWindowMessage(message, options.Number("wparam", 0),
                                                            options.Number("lparam", 0)));
  std::printf(sent ? "relayed\n" : "relay failed\n");
  std::fflush(stdout);
  Linger(options);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: ipcpeer service|monitor|send|relay [--option value]...\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (options.command == "service") return RunService(options);
  if (options.command == "monitor") return RunMonitor(options);
  if (options.command == "send") return RunSend(options);
  if (options.command == "relay") return RunRelay(options);
  std::fprintf(stderr, "unknown command %s\n", options.command.c_str());
  return 2;
}

#include "platform/loopback_pacer.h"

#include <ctime>
#include <limits>
#include <optional>

#include "platform/ready_wait.h"
#include "platform/socket_owner.h"

namespace hx5 {

namespace {

// What a queued datagram costs the receiver beyond its bytes (the kernel's
// buffer head; about 830 bytes on current kernels).
constexpr std::size_t kDatagramOverhead = 1024;

void SleepOneMillisecond() {
  const timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

}  // namespace

LoopbackPacer::LoopbackPacer(std::uint16_t receiverPort, std::size_t budgetBytes)
    : port_(receiverPort), budget_(budgetBytes) {}

bool LoopbackPacer::WaitForRoom(std::size_t datagramBytes) {
  const std::size_t cost = datagramBytes + kDatagramOverhead;
  if (!tracking_) return true;
  if (haveReading_ && queued_ + sentSince_ + cost <= budget_) {
    sentSince_ += cost;
    return true;
  }
  std::size_t smallest = std::numeric_limits<std::size_t>::max();
  Deadline stall = Deadline::In(kStallLimitMs);
  for (;;) {
    const std::optional<UdpSocketEntry> receiver = FindLoopbackUdpSocket(port_);
    if (!receiver) {
      tracking_ = false;
      return true;
    }
    const std::size_t queued = receiver->receiveQueueBytes;
    // An empty queue takes any datagram, however small the budget.
    if (queued == 0 || queued + cost <= budget_) {
      haveReading_ = true;
      queued_ = queued;
      sentSince_ = cost;
      return true;
    }
    if (queued < smallest) {
      smallest = queued;
      stall = Deadline::In(kStallLimitMs);
    } else if (stall.RemainingMs() <= 0) {
      return false;
    }
    SleepOneMillisecond();
  }
}

}  // namespace hx5

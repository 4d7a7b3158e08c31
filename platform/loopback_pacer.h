// Pacing of long messages towards a loopback UDP receiver. A receiver that
// is not root gets a receive buffer of at most the system's limit (often
// 208 KB, doubled by the kernel), so a message of many datagrams sent at
// once would overflow it whenever the receiving thread is slow to run.
// The pacer lets the next datagram go only while the receiver's queue,
// as the kernel's socket table shows it, leaves room for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5 {

class LoopbackPacer {
 public:
  // Queued bytes the pacer allows. A non-root receiver of ours asks for
  // more than the usual limit of 208 KB and is granted twice that; the
  // table shows less than the kernel counts (memory a reader freed is
  // handed back in batches of up to a quarter of the buffer), so half the
  // buffer leaves room for that and for the datagram on its way.
  static constexpr std::size_t kReceiverBudget = 212992;
  // A receiver whose queue does not shrink for this long is given up.
  static constexpr std::uint32_t kStallLimitMs = 3000;

  explicit LoopbackPacer(std::uint16_t receiverPort, std::size_t budgetBytes = kReceiverBudget);

  // Waits (in real time) until a datagram of size bytes fits the
  // receiver's queue, and counts it as sent. True at once when the
  // receiver's socket cannot be found (nothing to pace against); false when
  // the receiver stopped taking datagrams.
  bool WaitForRoom(std::size_t datagramBytes);

 private:
  const std::uint16_t port_;
  const std::size_t budget_;
  bool tracking_ = true;
  bool haveReading_ = false;
  std::size_t queued_ = 0;     // the last reading of the receiver's queue
  std::size_t sentSince_ = 0;  // what went out after it
};

}  // namespace hx5

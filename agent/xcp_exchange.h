// One request/answer exchange with a serial UPS: drop stale input, send the
// request, and collect the answer until a complete block with the last-block
// bit is in. Time-outs: one for the first byte, and a gap between bytes that
// is never shorter than three character times, so slow rates (300 baud is
// 33 ms per character) do not cut answers short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hx5::xcp {

// The few port operations the link needs, so it runs over the serial port
// or over a scripted fake in tests.
class XcpPort {
 public:
  virtual ~XcpPort() = default;
  // False once the port has failed or hung up.
  virtual bool IsUsable() = 0;
  virtual bool FlushInput() = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to timeoutMs for bytes and reads those that arrived, at most
  // buffer.size(): the count, 0 when none came in time, -1 on failure.
  virtual long ReadWithin(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) = 0;
  // Line control for rate changes; results are not relied on.
  virtual bool SetBaud(std::uint32_t baud) = 0;
  virtual bool ClearBreak() = 0;
  virtual bool FlushOutput() = 0;
};

struct ExchangeTimings {
  std::uint32_t firstByteMs = 500;
  std::uint32_t minGapMs = 40;
};

// The longest silence allowed inside an answer at baud.
std::uint32_t InterByteGapMs(std::uint32_t baud, std::uint32_t minGapMs);

enum class ExchangeOutcome {
  kAnswered,    // a finished answer is in (the parser still judges it)
  kSent,        // no answer was awaited
  kSendFailed,
  kNoAnswer,    // nothing within the first-byte time-out
  kCutShort,    // the answer stopped before its last block
  kReadFailed,
};
const char* ExchangeOutcomeText(ExchangeOutcome outcome);

// Sends request and, when awaitAnswer, collects the answer (at most the
// reply capacity) into answer.
ExchangeOutcome RunExchange(XcpPort& port, std::span<const std::uint8_t> request, bool awaitAnswer,
                            std::uint32_t baud, const ExchangeTimings& timings,
                            std::vector<std::uint8_t>& answer);

}  // namespace hx5::xcp

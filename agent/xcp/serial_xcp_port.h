// The serial port as the XCP block link sees it.
#pragma once

#include "agent/xcp/exchange.h"
#include "platform/serial_port.h"

namespace hx5::xcp {

// Forwards the link's port calls to a SerialPort it holds by reference, so that port must outlive
// it. XcpSerialLink declares port_ before xcpPort_, which gives this order.
class SerialXcpPort : public XcpPort {
 public:
  explicit SerialXcpPort(SerialPort& port) : port_(port) {}

  bool IsUsable() override { return port_.IsUsable(); }
  bool FlushInput() override { return port_.FlushInput(); }
  bool Write(std::span<const std::uint8_t> bytes) override { return port_.Write(bytes.data(), bytes.size()); }
  // RunExchange relies on the result passing through unchanged: 0 ends the wait, a negative value
  // is a failure.
  long ReadWithin(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override {
    return port_.Read(buffer.data(), buffer.size(), static_cast<int>(timeoutMs));
  }
  bool SetBaud(std::uint32_t baud) override { return port_.ApplySettings(baud); }
  bool ClearBreak() override { return port_.SetBreak(false); }
  bool FlushOutput() override { return port_.FlushOutput(); }

 private:
  SerialPort& port_;
};

}  // namespace hx5::xcp

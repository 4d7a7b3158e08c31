// The port the modem action talks through: the serial port, or a scripted
// modem in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace hx5::alert {

class ModemPort {
 public:
  virtual ~ModemPort() = default;
  // As hx5::SerialPort: false or -1 on failure, the errno in lastError().
  virtual bool Open(std::string_view portName) = 0;
  virtual bool ReadSettings() = 0;
  virtual bool ApplySettings(std::uint32_t baud) = 0;
  virtual bool FlushInput() = 0;
  virtual int BytesWaiting() = 0;
  virtual long Read(void* buffer, std::size_t size) = 0;
  virtual bool Write(const void* data, std::size_t size) = 0;
  virtual bool Close() = 0;
  virtual int lastError() const = 0;
};

// A new port for one request: the serial port, unless a test put in its own.
std::unique_ptr<ModemPort> MakeModemPort();

using ModemPortFactory = std::function<std::unique_ptr<ModemPort>()>;
// nullptr restores the serial port.
void SetModemPortFactoryForTest(ModemPortFactory factory);

}  // namespace hx5::alert

/*
 * Forwards each ModemPort call unchanged to an owned SerialPort and hands out such ports one by
 * one through MakeModemPort. Once SetModemPortFactoryForTest has stored a factory, that factory
 * supplies the ports instead.
 */
#include "alertlib/modem_port.h"

#include <mutex>

#include "platform/serial_port.h"

namespace hx5::alert {

namespace {

class SerialModemPort : public ModemPort {
 public:
  bool Open(std::string_view portName) override { return port_.Open(portName); }
  bool ReadSettings() override { return port_.ReadSettings(); }
  bool ApplySettings(std::uint32_t baud) override { return port_.ApplySettings(baud); }
  bool FlushInput() override { return port_.FlushInput(); }
  int BytesWaiting() override { return port_.BytesWaiting(); }
  long Read(void* buffer, std::size_t size) override { return port_.Read(buffer, size); }
  bool Write(const void* data, std::size_t size) override { return port_.Write(data, size); }
  bool Close() override { return port_.Close(); }
  int lastError() const override { return port_.lastError(); }

 private:
  SerialPort port_;
};

std::mutex factoryMutex;
ModemPortFactory testFactory;

}  // namespace

std::unique_ptr<ModemPort> MakeModemPort() {
  {
    // The lock is still held while the test factory runs, so a factory must not call either of
    // these two functions itself.
    std::lock_guard guard(factoryMutex);
    // An empty std::function tests false, so storing nullptr leads back to the serial port.
    if (testFactory) return testFactory();
  }
  return std::make_unique<SerialModemPort>();
}

void SetModemPortFactoryForTest(ModemPortFactory factory) {
  std::lock_guard guard(factoryMutex);
  testFactory = std::move(factory);
}

}  // namespace hx5::alert

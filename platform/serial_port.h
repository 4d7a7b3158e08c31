// Serial ports by their "COM<n>" names. A name maps to a device through the
// registry store (key kSerialPortsKey, value "COM3" = device path), else
// COMn is /dev/ttyS(n-1). Any other name, and any device that is not a tty,
// is refused. An open port is held exclusively and behaves as a COM port
// does: raw bytes, no echo, no line editing, no CR/LF translation, no flow
// control, the carrier line ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct termios;

namespace hx5 {

// The device of a port name: nullopt when the name is not "COM<n>" with n
// from 1 to 256 ("COM" in any case, no leading zero), or when the table
// holds a path that is not absolute.
std::optional<std::string> SerialDevicePath(std::string_view portName);

// Modem-status lines as ModemStatus reports them.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRi = 0x40;
inline constexpr std::uint32_t kModemDcd = 0x80;

// Ptys have no modem lines, so tests set the lines a port on a device path
// reports. The override holds for every port on that path in the process
// until it is cleared.
void SetModemStatusOverride(const std::string& devicePath, std::uint32_t bits);
void ClearModemStatusOverride(const std::string& devicePath);

class SerialPort {
 public:
  static constexpr std::uint32_t kDefaultBaud = 9600;
  static constexpr std::uint32_t kMinBaud = 300;
  static constexpr std::uint32_t kMaxBaud = 57600;

  SerialPort();
  ~SerialPort();  // closes when open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port for reading and writing, exclusively, and sets it raw at
  // baud 8N1, keeping the port's other settings. False (lastError() set and
  // the reason in the diagnostic log) for a refused name, a device that is
  // not a tty, a port held by someone else (EBUSY) or a failed step.
  bool Open(std::string_view portName, std::uint32_t baud = kDefaultBaud);
  // Callers that retry an open every few seconds log only the first
  // failure of a streak.
  void SetOpenErrorsLogged(bool logged) { logOpenErrors_ = logged; }

  // The steps of setting a port up, each on its own so callers can tell
  // which one failed. Open has done them once already.
  bool ReadSettings();                     // the port's current settings
  bool ApplySettings(std::uint32_t baud);  // baud (300-57600), 8N1, raw
  bool FlushInput();                       // drops received bytes
  bool FlushOutput();                      // drops bytes not sent yet

  // Control lines. A line the device does not have (a pty) is not an error.
  bool SetBreak(bool on);
  bool SetRts(bool on);
  bool SetDtr(bool on);
  // The modem-status lines as kModem* bits, or the test override of the
  // device; false when they cannot be read.
  bool ModemStatus(std::uint32_t* bits);
  // False once the port is closed, has failed with EIO or has hung up.
  bool IsUsable();

  // Bytes received and not read yet; -1 on failure.
  int BytesWaiting();
  // Reads what has arrived, up to size bytes, waiting up to timeoutMs for
  // the first of them: the count (0 when nothing came) or -1 on failure.
  long Read(void* buffer, std::size_t size, int timeoutMs = 0);
  // Writes all bytes; false on failure.
  bool Write(const void* data, std::size_t size);
  // Gives up the port; false when the close itself failed. The port is
  // closed afterwards either way.
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& devicePath() const { return devicePath_; }
  // errno of the last failed step.
  int lastError() const { return lastError_; }

 private:
  bool Fail(int error);        // false, noting the error
  int FailedCount(int error);  // -1, noting the error
  void NoteIoError(int error);  // EIO and the like end the port's use
  bool SetModemLine(int line, bool on);
  void OpenError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int fd_ = -1;
  int lastError_ = 0;
  bool usable_ = false;
  bool logOpenErrors_ = true;
  std::string devicePath_;
  std::unique_ptr<termios> settings_;  // as read last
};

}  // namespace hx5

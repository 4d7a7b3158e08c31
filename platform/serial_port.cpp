/*
 * Drives a tty as a COM port: the name is resolved through the registry to a device path, then the
 * device is checked, opened, claimed and set to raw 8N1 at the asked speed. Open must succeed
 * first; without a descriptor the transfer and line calls fail with EBADF. Failures leave their
 * errno value in lastError_. A lost device also clears usable_, which stays cleared until the port
 * is opened again. Modem status overrides are shared by the whole process under one mutex.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/registry.h"

namespace hx5 {

namespace {

constexpr unsigned kMaxPortNumber = 256;
constexpr int kWriteStallMs = 10000;

// n of "COM<n>", or 0 when the name has any other form.
unsigned PortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 6 || !cp932::StartsWithNoCase(name, "COM")) return 0;
  const std::string_view digits = name.substr(3);
  // Refusing a leading zero leaves one number form per port: "COM1" is accepted, "COM01" and
  // "COM0" are not.
  if (digits.front() == '0') return 0;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  // At most three digits get here, so the sum stays within 999 and cannot overflow before this
  // check.
  return number <= kMaxPortNumber ? number : 0;
}

// Maps a plain baud number to the termios constant, which need not equal it. For a rate outside
// the table the result is false and *speed is left alone.
bool SpeedOf(std::uint32_t baud, speed_t* speed) {
  struct Rate {
    std::uint32_t baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {
      {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}};
  for (const Rate& rate : kRates) {
    if (rate.baud == baud) {
      *speed = rate.speed;
      return true;
    }
  }
  return false;
}

// A COM port hands over every byte as it came: no echo, no line editing, no
// CR/LF translation, no signal or flow-control characters, no flow control
// by the lines (a UPS cable does not wire them for it). Reads return what is
// there without waiting. Hang-up on close stays as the port had it.
void MakeRaw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                       IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // The carrier line does not hang the port up, as on a COM port.
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

void Set8N1(termios* t) {
  // The character size is a field of several bits, so it is cleared as a whole before CS8 is put
  // in.
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t->c_cflag |= CS8;
}

// The mutex and the map are built on first use, so they are ready even for a caller that runs
// during static initialization. Overrides() may only be touched with this mutex held.
std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::uint32_t>& Overrides() {
  static std::map<std::string, std::uint32_t> overrides;
  return overrides;
}

// Copies the bits out under the lock; without an override *bits stays untouched and the caller
// asks the device.
bool OverrideOf(const std::string& path, std::uint32_t* bits) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  const auto found = Overrides().find(path);
  if (found == Overrides().end()) return false;
  *bits = found->second;
  return true;
}

// A pty answers the line requests it cannot serve with these.
bool IsMissingLine(int error) { return error == ENOTTY || error == EINVAL || error == EIO; }

}  // namespace

// Keyed by device path, not by COM name: it must be the same text SerialDevicePath gives. A port
// already open sees the new bits at its next ModemStatus.
void SetModemStatusOverride(const std::string& devicePath, std::uint32_t bits) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Overrides()[devicePath] = bits;
}

void ClearModemStatusOverride(const std::string& devicePath) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Overrides().erase(devicePath);
}

std::optional<std::string> SerialDevicePath(std::string_view portName) {
  const unsigned number = PortNumber(portName);
  if (number == 0) return std::nullopt;
  // Rebuilt from the number so that "com3" and "COM3" look up the same registry value.
  const std::string canonical = "COM" + std::to_string(number);
  const std::optional<std::string> mapped = RegistryStore().GetString(kSerialPortsKey, canonical);
  // COM numbers start at 1 and ttyS numbers at 0, so an unmapped COM3 becomes /dev/ttyS2. An empty
  // mapping counts as none.
  if (!mapped || mapped->empty()) return "/dev/ttyS" + std::to_string(number - 1);
  if (mapped->front() != '/') {
    DiagLogf(Severity::kError, "Serial port %s maps to \"%s\", which is not an absolute path",
             canonical.c_str(), mapped->c_str());
    return std::nullopt;
  }
  return mapped;
}

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() { Close(); }

// Stores the error and gives false, so a failing step can record and return in one statement.
// Successful calls do not reset lastError_.
bool SerialPort::Fail(int error) {
  lastError_ = error;
  return false;
}

// The same for calls that return a count, where 0 is a valid result and -1 marks the failure.
int SerialPort::FailedCount(int error) {
  lastError_ = error;
  return -1;
}

void SerialPort::OpenError(const char* format, ...) {
  if (!logOpenErrors_) return;
  // A longer message is cut to fit, with its terminating null kept.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DiagLog(Severity::kError, text);
}

// Closes any port held before, even if the new name then proves bad. Each failure leaves the
// object closed with the reason in lastError_.
bool SerialPort::Open(std::string_view portName, std::uint32_t baud) {
  Close();
  const std::string name(portName);
  const std::optional<std::string> device = SerialDevicePath(portName);
  if (!device) {
    OpenError("Serial port \"%s\" refused: ports are named COM1 to COM256",
              name.c_str());
    return Fail(EINVAL);
  }

  // Checked before opening, so a mapped regular file is never touched.
  struct stat st;
  if (stat(device->c_str(), &st) != 0) {
    // Saved before logging, which may change errno.
    const int error = errno;
    OpenError("Serial port %s (%s) cannot be opened: %s", name.c_str(),
              device->c_str(), strerror(error));
    return Fail(error);
  }
  if (!S_ISCHR(st.st_mode)) {
    OpenError("Serial port %s refused: %s is not a tty", name.c_str(),
              device->c_str());
    return Fail(ENOTTY);
  }

  // Non-blocking only while opening: a modem port without carrier would
  // otherwise hold the open.
  const int fd = open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    OpenError("Serial port %s (%s) cannot be opened: %s", name.c_str(),
              device->c_str(), strerror(error));
    return Fail(error);
  }
  int error = 0;
  termios probe;
  // A character device need not be a terminal: /dev/null passes the check above and is stopped
  // here.
  if (!isatty(fd) || tcgetattr(fd, &probe) != 0) {
    error = ENOTTY;
    OpenError("Serial port %s refused: %s is not a tty", name.c_str(),
              device->c_str());
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The flock keeps out programs that take the same lock, privileged ones included; TIOCEXCL
    // below makes later opens by unprivileged programs fail even if they take no lock.
    error = errno == EWOULDBLOCK ? EBUSY : errno;
    OpenError("Serial port %s (%s) is in use", name.c_str(), device->c_str());
  } else if (ioctl(fd, TIOCEXCL) != 0) {
    error = errno;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    close(fd);
    return Fail(error);
  }

  // Set before the settings calls, which work on fd_ and name devicePath_ in their log line.
  fd_ = fd;
  devicePath_ = *device;
  if (!ReadSettings() || !ApplySettings(baud)) {
    // Copied first, since Close may record an error of its own over it.
    error = lastError_;
    OpenError("Serial port %s (%s) cannot be set up: %s", name.c_str(),
              device->c_str(), strerror(error));
    Close();
    return Fail(error);
  }
  usable_ = true;
  return true;
}

// Fills a new object and swaps it in only on success, so a failed read keeps the settings known
// before.
bool SerialPort::ReadSettings() {
  if (fd_ < 0) return Fail(EBADF);
  auto settings = std::make_unique<termios>();
  if (tcgetattr(fd_, settings.get()) != 0) return Fail(errno);
  settings_ = std::move(settings);
  return true;
}

bool SerialPort::ApplySettings(std::uint32_t baud) {
  if (fd_ < 0) return Fail(EBADF);
  speed_t speed;
  if (!SpeedOf(baud, &speed)) {
    DiagLogf(Severity::kError, "Serial port %s: %u baud is not supported (300 to 57600)",
             devicePath_.c_str(), static_cast<unsigned>(baud));
    return Fail(EINVAL);
  }
  if (!settings_ && !ReadSettings()) return false;
  // Changes go to a copy, and settings_ takes them over only after tcsetattr succeeds, so a
  // refused change does not alter the remembered settings.
  termios wanted = *settings_;
  MakeRaw(&wanted);
  Set8N1(&wanted);
  if (cfsetispeed(&wanted, speed) != 0 || cfsetospeed(&wanted, speed) != 0) return Fail(errno);
  // TCSANOW applies the change at once, without waiting for pending output to be sent.
  if (tcsetattr(fd_, TCSANOW, &wanted) != 0) return Fail(errno);
  *settings_ = wanted;
  return true;
}

// Throws away bytes received but not yet read.
bool SerialPort::FlushInput() {
  if (fd_ < 0) return Fail(EBADF);
  if (tcflush(fd_, TCIFLUSH) != 0) return Fail(errno);
  return true;
}

// Throws away bytes written but not yet sent; it does not wait for them to go out.
bool SerialPort::FlushOutput() {
  if (fd_ < 0) return Fail(EBADF);
  if (tcflush(fd_, TCOFLUSH) != 0) return Fail(errno);
  return true;
}

// The break state lasts until the call with false. A device without such a line counts as success,
// so a pty can stand in for a port.
bool SerialPort::SetBreak(bool on) {
  if (fd_ < 0) return Fail(EBADF);
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0 && !IsMissingLine(errno)) return Fail(errno);
  return true;
}

bool SerialPort::SetModemLine(int line, bool on) {
  if (fd_ < 0) return Fail(EBADF);
  // TIOCMBIS and TIOCMBIC change just the given bit, so RTS and DTR do not disturb each other.
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !IsMissingLine(errno))
    return Fail(errno);
  return true;
}

bool SerialPort::SetRts(bool on) { return SetModemLine(TIOCM_RTS, on); }
bool SerialPort::SetDtr(bool on) { return SetModemLine(TIOCM_DTR, on); }

// An override wins without asking the device. Otherwise, unlike the setters, a device without
// modem lines makes this fail, since there is no status to report.
bool SerialPort::ModemStatus(std::uint32_t* bits) {
  if (fd_ < 0) return Fail(EBADF);
  if (OverrideOf(devicePath_, bits)) return true;
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) {
    NoteIoError(errno);
    return Fail(errno);
  }
  std::uint32_t status = 0;
  if (lines & TIOCM_CTS) status |= kModemCts;
  if (lines & TIOCM_DSR) status |= kModemDsr;
  if (lines & TIOCM_RNG) status |= kModemRi;
  if (lines & TIOCM_CAR) status |= kModemDcd;
  *bits = status;
  return true;
}

bool SerialPort::IsUsable() {
  if (fd_ < 0 || !usable_) return false;
  // With no events asked for, poll still reports hang-up, error and invalid descriptor, and the
  // zero timeout makes it a mere look.
  pollfd p{fd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    DiagLogf(Severity::kError, "Serial port %s hung up", devicePath_.c_str());
    // Later calls return at the top, so the hang-up is logged once per opening.
    usable_ = false;
  }
  return usable_;
}

// Of all errors just these three mean the device is gone; others leave the port usable. The
// descriptor stays open until Close.
void SerialPort::NoteIoError(int error) {
  if (error != EIO && error != ENXIO && error != ENODEV) return;
  if (usable_)
    DiagLogf(Severity::kError, "Serial port %s failed: %s", devicePath_.c_str(), strerror(error));
  usable_ = false;
}

int SerialPort::BytesWaiting() {
  if (fd_ < 0) return FailedCount(EBADF);
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0) return FailedCount(errno);
  return waiting;
}

// Returns the bytes read, which may be fewer than size, 0 when nothing came in time, or -1 on
// failure. A negative timeoutMs waits without limit.
long SerialPort::Read(void* buffer, std::size_t size, int timeoutMs) {
  if (fd_ < 0) return FailedCount(EBADF);
  if (size == 0) return 0;
  // Asked first, so a read never waits longer than asked whatever the
  // settings are.
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return FailedCount(errno);
  if (ready == 0) return 0;
  for (;;) {
    const ssize_t got = read(fd_, buffer, size);
    // Nothing to read although the line woke us: the other end hung up.
    if (got == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
      NoteIoError(EIO);
      return FailedCount(EIO);
    }
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    // The data poll announced may be gone by now, for instance after a flush; that counts as
    // nothing read, not as an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    const int error = errno;
    NoteIoError(error);
    return FailedCount(error);
  }
}

// Goes on until all bytes are accepted: if 4 of 10 are taken, the next round offers the 6 from
// bytes + 4. Acceptance by the driver does not mean they have left the line. After a failure the
// caller cannot tell how many were taken.
bool SerialPort::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd_, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A line that takes nothing for this long is not draining at all.
      pollfd p{fd_, POLLOUT, 0};
      const int ready = poll(&p, 1, kWriteStallMs);
      if (ready < 0 && errno != EINTR) return Fail(errno);
      if (ready == 0) return Fail(ETIMEDOUT);
      continue;
    }
    // A write that returns 0 sets no errno, so EIO is used in its place.
    const int error = put < 0 ? errno : EIO;
    NoteIoError(error);
    return Fail(error);
  }
  return true;
}

// Closing a closed port succeeds, so Open and the destructor can call it freely. The members are
// reset even when close fails.
bool SerialPort::Close() {
  if (fd_ < 0) return true;
  // The exclusive mark stays on the tty while anyone else keeps it open, so
  // it is taken off before leaving.
  ioctl(fd_, TIOCNXCL);
  const int rc = close(fd_);
  const int error = errno;
  fd_ = -1;
  usable_ = false;
  settings_.reset();
  devicePath_.clear();
  // On Linux the descriptor is gone even when close reports EINTR, so that counts as closed; a
  // retry could close a descriptor another thread has just been given.
  if (rc != 0 && error != EINTR) return Fail(error);
  return true;
}

}  // namespace hx5

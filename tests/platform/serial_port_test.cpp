/*
 * Runs SerialPort and SerialDevicePath against pseudo-terminals, so no serial hardware is needed.
 * A test maps a COM name to the slave end of a PtyLine in the registry table, opens the port by
 * that name and then plays the far end through the master, exchanging bytes and reading back the
 * termios settings. The mapping has to be stored before Open, which finds its device by it.
 * Failures are judged by the return value together with the errno code in lastError(), and in
 * several tests by text in the diagnostic log.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "support/pty_line.h"
#include "support/temp_root.h"

namespace {

using hx5::SerialDevicePath;
using hx5::SerialPort;
using hx5test::PtyLine;
using testing::HasSubstr;

// Waits up to 2 s for the port to hold count bytes.
int WaitForBytes(SerialPort& port, int count) {
  // 200 polls of 10 ms make up the limit. A negative count, which BytesWaiting gives for a port
  // that is not open, ends the loop at once and is handed back, so the caller sees the error and
  // not a timeout. The result can also be more than count.
  int waiting = port.BytesWaiting();
  for (int i = 0; i < 200 && waiting >= 0 && waiting < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waiting = port.BytesWaiting();
  }
  return waiting;
}

class SerialPortTest : public testing::Test {
 protected:
  // A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test
  // goes on with the port unmapped.
  void Map(const std::string& port, const std::string& device) {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, port, device));
  }

  hx5test::TempRoot temp_;
};

TEST_F(SerialPortTest, OnlyComNamesAreAccepted) {
  // The whole name has to match: "COM03" fails for its leading zero, "COM257" is one past the top,
  // and "COM1 " fails for the trailing blank alone.
  for (const char* name : {"", "COM", "COM0", "COM03", "COM257", "COM3x", "COM-1", "LPT1",
                           "/dev/ttyS0", "../COM1", "COM1 "}) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    EXPECT_EQ(SerialDevicePath(name), std::nullopt);
    // A new port for each name, so the EINVAL checked below cannot be left over from the round
    // before.
    SerialPort port;
    EXPECT_FALSE(port.Open(name));
    EXPECT_EQ(port.lastError(), EINVAL);
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("ports are named COM1 to COM256"));
}

TEST_F(SerialPortTest, UnmappedPortsAreTheMatchingTtyS) {
  // The device number is one less than the port number, so COM1 gives ttyS0 and COM256 gives
  // ttyS255.
  const struct {
    const char* name;
    const char* device;
  } kCases[] = {{"COM1", "/dev/ttyS0"}, {"com2", "/dev/ttyS1"}, {"Com256", "/dev/ttyS255"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(SerialDevicePath(c.name), c.device) << c.name;
  }
}

TEST_F(SerialPortTest, TheTableMapsPortsWithoutCase) {
  Map("COM3", "/dev/pts/77");
  // A bad entry makes the lookup fail. It does not fall back to /dev/ttyS3, which COM4 would get
  // with no entry at all.
  Map("COM4", "dev/relative");
  EXPECT_EQ(SerialDevicePath("com3"), "/dev/pts/77");
  EXPECT_EQ(SerialDevicePath("COM4"), std::nullopt);
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("not an absolute path"));
  // COM5 has no entry, so the default of 5 - 1 = 4 holds even while the table maps other ports.
  EXPECT_EQ(SerialDevicePath("COM5"), "/dev/ttyS4");
}

TEST_F(SerialPortTest, ARegularFileIsRefusedAndLeftAlone) {
  const std::string path = temp_.base() + "not-a-port";
  hx5test::WriteFileText(path, "keep me\r\n");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  Map("COM3", path);

  SerialPort port;
  EXPECT_FALSE(port.Open("COM3"));
  EXPECT_EQ(port.lastError(), ENOTTY);

  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(hx5test::ReadFileText(path), "keep me\r\n");
  // The same text could also be the result of a rewrite with equal bytes; an unchanged
  // modification time speaks against that.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("is not a tty"));
}

TEST_F(SerialPortTest, AMissingDeviceReportsItsError) {
  // The path is absolute, so the mapping itself is accepted and the error is the one from opening
  // the device.
  Map("COM3", temp_.base() + "no-such-device");
  SerialPort port;
  EXPECT_FALSE(port.Open("COM3"));
  EXPECT_EQ(port.lastError(), ENOENT);
}

TEST_F(SerialPortTest, APtyOpensRawAt9600EightNoneOneKeepingOtherSettings) {
  PtyLine line;
  // Settings that are not the port's framing must survive the open.
  termios before;
  // Both ends of a pty share one set of termios settings. What is set on the master here is what
  // the port finds when it opens the slave, and reading the master later shows what the port made
  // of it.
  ASSERT_EQ(tcgetattr(line.master(), &before), 0);
  // CRTSCTS is switched on so that the later check for zero proves the open clears it; HUPCL is
  // switched off and has to stay off.
  before.c_cflag |= CRTSCTS;
  before.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // Parity and a second stop bit contradict the 8N1 framing expected later, so that check cannot
  // pass on the pty's defaults.
  before.c_cflag |= PARENB | CSTOPB;
  ASSERT_EQ(tcsetattr(line.master(), TCSANOW, &before), 0);
  Map("COM3", line.slavePath());

  SerialPort port;
  ASSERT_TRUE(port.Open("com3")) << port.lastError();
  EXPECT_EQ(port.devicePath(), line.slavePath());

  termios now;
  ASSERT_EQ(tcgetattr(line.master(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B9600));
  EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(now.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
  // No flow control by the lines; the carrier is ignored.
  EXPECT_EQ(now.c_cflag & CRTSCTS, 0u);
  // Comparing with both flags demands both; a test for nonzero would pass with just one of them
  // set.
  EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(now.c_cflag & HUPCL, 0u);

  // Bytes pass unchanged both ways.
  EXPECT_EQ(port.Read(nullptr, 0), 0);
  char buffer[16];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);  // nothing there: no wait
  line.Send("a\r\n");
  // Bytes may take a moment to cross the pty. The single Read below is expected to return all
  // three, so they must be in before it is called.
  ASSERT_EQ(WaitForBytes(port, 3), 3);
  ASSERT_EQ(port.Read(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "a\r\n");
  ASSERT_TRUE(port.Write("b\n\r", 3));
  EXPECT_EQ(line.Receive(3), "b\n\r");
  // One system write on a tty may take fewer bytes than asked for, so a long block checks that a
  // single Write call still delivers all of it.
  const std::string big(3000, 'x');
  ASSERT_TRUE(port.Write(big.data(), big.size()));
  EXPECT_EQ(line.Receive(big.size()), big);

  line.Send("zz");
  ASSERT_EQ(WaitForBytes(port, 2), 2);
  EXPECT_TRUE(port.FlushInput());
  EXPECT_EQ(port.BytesWaiting(), 0);

  // Other rates, for links that search them.
  EXPECT_TRUE(port.ReadSettings());
  EXPECT_TRUE(port.ApplySettings(19200));
  ASSERT_EQ(tcgetattr(line.master(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B19200));
  EXPECT_FALSE(port.ApplySettings(12345));
  EXPECT_EQ(port.lastError(), EINVAL);

  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  // The error value is -1 because 0 is a valid answer for an open port with nothing to read.
  EXPECT_EQ(port.BytesWaiting(), -1);
  EXPECT_EQ(port.lastError(), EBADF);
  EXPECT_FALSE(port.Write("c", 1));
}

TEST_F(SerialPortTest, APortHasOneHolderAtATime) {
  PtyLine line;
  Map("COM3", line.slavePath());
  SerialPort first;
  ASSERT_TRUE(first.Open("COM3"));

  // Both ports live in one process, so the claim on the device has to keep out a second open from
  // the same process too.
  SerialPort second;
  EXPECT_FALSE(second.Open("COM3"));
  EXPECT_EQ(second.lastError(), EBUSY);
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("is in use"));

  // Close has to give up the claim, and the refused Open must have left the second object fit for
  // another try.
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.Open("COM3")) << second.lastError();
}

TEST_F(SerialPortTest, RatesOfTheUpsLinkAreSetAndOthersRefused) {
  PtyLine line;
  Map("COM3", line.slavePath());
  SerialPort port;
  ASSERT_TRUE(port.Open("COM3"));
  struct Case {
    std::uint32_t baud;
    speed_t speed;  // 0: refused
  };
  // 110 and 115200 have termios constants of their own, yet are refused: the port's list is
  // narrower than the platform's. The refused rows come last, so 57600 is the last rate applied,
  // which the check after the loop relies on.
  const Case cases[] = {{300, B300},     {600, B600},     {1200, B1200}, {2400, B2400},
                        {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {110, 0},        {115200, 0},   {12345, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    if (c.speed == 0) {
      EXPECT_FALSE(port.ApplySettings(c.baud));
      EXPECT_EQ(port.lastError(), EINVAL);
      EXPECT_THAT(temp_.DiagLogText(),
                  HasSubstr(std::to_string(c.baud) + " baud is not supported"));
      continue;
    }
    ASSERT_TRUE(port.ApplySettings(c.baud));
    termios now;
    ASSERT_EQ(tcgetattr(line.master(), &now), 0);
    EXPECT_EQ(cfgetospeed(&now), c.speed);
  }
  // A refused rate leaves the line as it was.
  termios now;
  ASSERT_EQ(tcgetattr(line.master(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B57600));
}

TEST_F(SerialPortTest, ControlLinesAndFlushesWorkOnAPtyWithoutLines) {
  PtyLine line;
  Map("COM3", line.slavePath());
  SerialPort port;
  ASSERT_TRUE(port.Open("COM3"));
  // On comes before off, so the exchange of bytes below starts with the break ended.
  for (bool on : {true, false}) {
    EXPECT_TRUE(port.SetBreak(on)) << port.lastError();
    EXPECT_TRUE(port.SetRts(on)) << port.lastError();
    EXPECT_TRUE(port.SetDtr(on)) << port.lastError();
  }
  line.Send("stale");
  // All five bytes must have arrived before the flush; one that came later would survive it and be
  // counted by BytesWaiting.
  ASSERT_EQ(WaitForBytes(port, 5), 5);
  EXPECT_TRUE(port.FlushInput());
  EXPECT_TRUE(port.FlushOutput());
  EXPECT_EQ(port.BytesWaiting(), 0);
  // Bytes still pass after the flushes and line changes.
  ASSERT_TRUE(port.Write("ok", 2));
  EXPECT_EQ(line.Receive(2), "ok");

  port.Close();
  EXPECT_FALSE(port.SetRts(true));
  EXPECT_EQ(port.lastError(), EBADF);
  EXPECT_FALSE(port.FlushOutput());
}

TEST_F(SerialPortTest, ModemStatusComesFromTheOverrideOfItsDevice) {
  PtyLine line;
  PtyLine other;
  Map("COM3", line.slavePath());
  Map("COM4", other.slavePath());
  SerialPort port;
  SerialPort otherPort;
  ASSERT_TRUE(port.Open("COM3"));
  ASSERT_TRUE(otherPort.Open("COM4"));

  const std::uint32_t patterns[] = {0, hx5::kModemCts, hx5::kModemDcd,
                                    hx5::kModemCts | hx5::kModemDsr | hx5::kModemRi | hx5::kModemDcd};
  for (std::uint32_t bits : patterns) {
    hx5::SetModemStatusOverride(line.slavePath(), bits);
    // The other device gets the opposite bits within 0xF0, for example 0xF0 when bits is 0. A
    // lookup that mixed up the two devices would therefore return the wrong value.
    hx5::SetModemStatusOverride(other.slavePath(), ~bits & 0xF0u);
    // Starts with bits outside the 0xF0 range, so a call that reports success without storing a
    // status is noticed.
    std::uint32_t got = 0xFFFF;
    ASSERT_TRUE(port.ModemStatus(&got));
    EXPECT_EQ(got, bits);
    ASSERT_TRUE(otherPort.ModemStatus(&got));
    EXPECT_EQ(got, ~bits & 0xF0u);
  }
  // Overrides are kept by device path and not in the port object, and a later pty can be given the
  // same path, so both are cleared.
  hx5::ClearModemStatusOverride(line.slavePath());
  hx5::ClearModemStatusOverride(other.slavePath());
  // Without the override a pty reports whatever it has, never stale bits.
  std::uint32_t got = 0;
  // Failure is accepted here as well; only a reported success has its bits checked.
  if (port.ModemStatus(&got)) {
    EXPECT_EQ(got & ~0xF0u, 0u);
  }
  port.Close();
  EXPECT_FALSE(port.ModemStatus(&got));
}

TEST_F(SerialPortTest, AHungUpPortIsNoLongerUsable) {
  PtyLine line;
  Map("COM3", line.slavePath());
  SerialPort port;
  EXPECT_FALSE(port.IsUsable());
  ASSERT_TRUE(port.Open("COM3"));
  EXPECT_TRUE(port.IsUsable());
  line.Hangup();
  EXPECT_FALSE(port.IsUsable());
  char buffer[8];
  // The answer is -1 and not the 0 that stands for no data yet, so a caller that polls can tell a
  // dead line from a quiet one.
  EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(port.IsUsable());  // stays so
  EXPECT_THAT(temp_.DiagLogText(), testing::AnyOf(HasSubstr("hung up"), HasSubstr("failed")));
  port.Close();
  EXPECT_FALSE(port.IsUsable());
}

}  // namespace

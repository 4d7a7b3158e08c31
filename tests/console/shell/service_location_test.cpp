// Where the console looks for its service: the two settings files of the
// current directory and the services file, and settings files that others
// could have written to send the console (and its access code) elsewhere.
#include "console/shell/service_location.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

struct LocationCase {
  const char* name;
  const char* consoleIni;  // null: no file
  const char* portIni;
  const char* services;    // etc/services under the root
  mode_t mode;             // of both settings files
  const char* address;
  std::uint16_t port;
  const char* logged;      // a text the log must hold, or null
};

class ServiceLocationTest : public testing::TestWithParam<LocationCase> {
 protected:
  hx5test::TempRoot temp_;
};

TEST_P(ServiceLocationTest, AddressAndPort) {
  const LocationCase& c = GetParam();
  const std::string folder = temp_.base() + "cwd";
  mkdir(folder.c_str(), 0755);
  const auto write = [&](const char* name, const char* text) {
    if (!text) return;
    const std::string path = folder + "/" + name;
    hx5test::WriteFileText(path, text);
    chmod(path.c_str(), c.mode);
  };
  write("HXQConsole.ini", c.consoleIni);
  write("HXQT2M.ini", c.portIni);
  if (c.services) temp_.WriteRootFile("etc/services", c.services);

  const hx5console::ServiceLocation location = hx5console::ReadServiceLocation(folder);
  EXPECT_EQ(location.address, c.address);
  EXPECT_EQ(location.port, c.port);
  if (c.logged) {
    EXPECT_NE(temp_.DiagLogText().find(c.logged), std::string::npos) << temp_.DiagLogText();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceLocationTest,
    testing::Values(
        LocationCase{"NoFiles", nullptr, nullptr, nullptr, 0644, "127.0.0.1", 3069, nullptr},
        LocationCase{"EmptyKeyIsTheLoopback", "[Moniter]\r\nIP=\r\n", nullptr, nullptr, 0644, "127.0.0.1", 3069,
                     nullptr},
        LocationCase{"AddressAndIniPort", "[Moniter]\r\nIP=192.0.2.7\r\n", "[PORT]\r\nHX5UM=4100\r\n", nullptr, 0644,
                     "192.0.2.7", 4100, nullptr},
        LocationCase{"TheServicesEntryWins", nullptr, "[PORT]\r\nHX5UM=4100\r\n", "hx5um 4200/udp\n", 0644,
                     "127.0.0.1", 4200, nullptr},
        LocationCase{"NoAddressText", "[Moniter]\r\nIP=console-pc\r\n", nullptr, nullptr, 0644, "127.0.0.1", 3069,
                     "is no IPv4 address"},
        LocationCase{"AnOverlongAddressIsCutAndRefused",
                     "[Moniter]\r\nIP=192.168.100.100192.168.100.100192.168.100.100\r\n", nullptr, nullptr, 0644,
                     "127.0.0.1", 3069, "\"192.168.100.100192.168.100.1001\" is no IPv4 address"},
        LocationCase{"PortOutOfRange", nullptr, "[PORT]\r\nHX5UM=70000\r\n", nullptr, 0644, "127.0.0.1", 3069,
                     "out of range"},
        LocationCase{"FilesOthersMayWriteAreIgnored", "[Moniter]\r\nIP=192.0.2.7\r\n", "[PORT]\r\nHX5UM=4100\r\n",
                     nullptr, 0666, "127.0.0.1", 3069, "may be written by other users"}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

}  // namespace

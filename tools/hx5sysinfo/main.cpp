// hx5sysinfo: prints what the system knows about its installation and host,
// as the service and the status monitor see it.
#include <cstdio>
#include <string>

#include "common/system_info.h"
#include "platform/cp932.h"

namespace {

// Texts are converted from CP932 to UTF-8 on their way out. The label is padded to 28 columns so
// that the values line up.
void Show(const char* label, const std::string& value) {
  std::printf("%-28s %s\n", label, hx5::cp932::ToUtf8(value).c_str());
}

void Show(const char* label, unsigned long value) { Show(label, std::to_string(value)); }

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

int main(int argc, char** argv) {
  // Any argument at all prints the usage and returns 2 before anything is looked up.
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "Prints the program folder, ports, host, identity and OS texts.\n"
                 "HX5_ROOT and HX5_HOME choose the system root and program folder.\n",
                 argv[0]);
    return 2;
  }

  BuildLocalAddressList();

  Show("Program folder:", GetProgramFolder());
  Show("Telegram port (hx5um):", GetMemberUdpPort());
  Show("Loopback IPC port (hx5umb):", CHx5mUdpServicePort("hx5umb", 0));
  Show("Host name:", GetLocalHostName());
  for (int i = 0; i < GetLocalAddressCount(); ++i) {
    // Only the first address carries the label. Later rows pass an empty one, which is still
    // padded, so the addresses stand under each other. With no addresses the label is not printed
    // either.
    Show(i == 0 ? "Local addresses:" : "", GetLocalAddress(i));
  }
  Show("Identified by IP address:", YesNo(IsIdentifiedByIpAddress()));
  Show("Configured IP address:", GetConfiguredIpAddress());
  // The quotes make an empty text, or blanks at its ends, visible in the output.
  Show("Installation identity:", "\"" + GetSetUpId() + "\"");
  Show("Own ID:", "\"" + GetOwnIdText() + "\"");
  Show("Own address:", GetOwnAddressText());
  Show("OS text:", GetOsVersionText());
  Show("OS short name:", GetOsShortName());
  Show("NT family:", YesNo(IsWindowsNtFamily()));
  Show("Service display name:", GetServiceDisplayName());
  const std::uint32_t usingPort = GetUsingPort();
  // 0xFFFF means no port is set. Every other value, 0 included, is printed as a decimal number.
  Show("Using Port:", usingPort == 0xFFFF ? std::string("(not set)") : std::to_string(usingPort));
  Show("Service window:", GetServiceWindowName());
  Show("Monitor window:", GetMonitorWindowName());
  return 0;
}

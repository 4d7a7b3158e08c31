// hx5sysinfo run as a new user would: a real process against a temporary
// root and program folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_info.h"
#include "support/temp_root.h"

namespace {

// Runs the built hx5sysinfo program and compares labelled lines of its output with expected
// values. Each test creates a TempRoot and prepares its files, then calls RunSysinfo, which waits
// for the program to end and returns the text it printed. ValueOf cuts single values out of that
// text, so files changed after the run have no effect on what is checked.
std::string RunSysinfo() {
  const char* bin = std::getenv("HX5_BIN_DIR");
  const std::string command = std::string(bin ? bin : ".") + "/hx5sysinfo";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose returns the wait status, so 0 means a normal exit with code 0; on a mismatch the output
  // is still returned.
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

// The value printed after a label, up to the end of its line.
std::string ValueOf(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  // The marker keeps an absent label apart from a label with an empty value, which one test
  // expects.
  if (at == std::string::npos) return "<missing " + label + ">";
  // Only spaces are skipped, so for an empty value start stops on the newline, equal to end, and
  // the result is "".
  std::size_t start = out.find_first_not_of(' ', at + label.size());
  const std::size_t end = out.find('\n', at);
  if (start > end) start = end;
  return out.substr(start, end - start);
}

std::string FirstNonLoopbackAddress() {
  for (const std::string& a : hx5::Ipv4Addresses()) {
    if (a.rfind("127.", 0) != 0) return a;
  }
  return "127.0.0.1";
}

TEST(Hx5SysinfoTest, ReportsAnInstalledSystem) {
  hx5test::TempRoot temp;
  temp.WriteRootFile("etc/services",
                     "# test services\n"
                     "hx5um\t3071/udp\n"
                     "hx5umb\t3070/udp\n");
  temp.WriteRootFile("etc/halvo-nex/registry.ini",
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\n"
                     "EventLogFile=" + temp.diagLogPath() + "\n"
                     "SetUpID=0123456789ABCDEFGHIJKLMN\n");
  temp.WriteHomeFile("Membercnt.cfg", "#MyID\r\nIPAddress=*198.51.100.5\r\n");
  temp.WriteRootFile("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");

  const std::string out = RunSysinfo();

  EXPECT_EQ(ValueOf(out, "Program folder:"), temp.home());
  EXPECT_EQ(ValueOf(out, "Telegram port (hx5um):"), "3071");
  EXPECT_EQ(ValueOf(out, "Loopback IPC port (hx5umb):"), "3070");
  EXPECT_EQ(ValueOf(out, "Identified by IP address:"), "no");
  // The address written to Membercnt.cfg must not appear here, nor as the own address below.
  EXPECT_EQ(ValueOf(out, "Configured IP address:"), "");
  EXPECT_EQ(ValueOf(out, "Own ID:"), "\" 0123456789ABCDEFGHIJKLMN\"");
  EXPECT_EQ(ValueOf(out, "Own address:"), "*" + FirstNonLoopbackAddress());
  EXPECT_EQ(ValueOf(out, "OS text:"), "Debian GNU/Linux(12)");
  EXPECT_EQ(ValueOf(out, "OS short name:"), "Debian GNU/Linux");
  EXPECT_EQ(ValueOf(out, "Service display name:"), "HX5UC");
  EXPECT_EQ(ValueOf(out, "Using Port:"), "(not set)");
}

TEST(Hx5SysinfoTest, EmptyRootAndFolderGiveTheDefaults) {
  hx5test::TempRoot temp;
  // The result is ignored, so it does not matter whether the file existed.
  std::remove((temp.root() + "etc/halvo-nex/registry.ini").c_str());

  const std::string out = RunSysinfo();

  EXPECT_EQ(ValueOf(out, "Telegram port (hx5um):"), "3069");
  EXPECT_EQ(ValueOf(out, "Loopback IPC port (hx5umb):"), "0");
  EXPECT_EQ(ValueOf(out, "Own ID:"), "\" 000000000000XXXXXXXX0000\"");
  EXPECT_EQ(ValueOf(out, "Identified by IP address:"), "no");
  EXPECT_NE(ValueOf(out, "OS text:"), "");
}

}  // namespace

// A controller's data files as a console test finds them: a group set up
// before (so the first link to the UPS leaves it as it is) with load
// segments 0-2 and the given connected devices, or a new group that the
// first link sets up; and the alert customisation of the power failure
// (357) and its end (657) for UPS alarm 57. False when a file could not be
// written. Then the controller on the UPS simulator.
#pragma once

#include <signal.h>

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_names.h"
#include "common/records/access_code_text.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"
#include "support/xcp_controller_config.h"

namespace hx5test {

struct ConsoleFixtureDevice {
  int slot, kind, type, segment;
  const char* name;
};

struct ConsoleGroupFixture {
  std::string groupName = "TEST";
  bool groupNode = false;  // the group has a node of its own in the console's tree
  std::string accessCode = "ups";
  // Empty: a new group, this PC alone on segment 0.
  std::vector<ConsoleFixtureDevice> devices;
};

inline bool WriteConsoleGroupFixture(const TempRoot& temp, const std::string& ownAddress, std::uint16_t port,
                                     const std::string& comDevice, const ConsoleGroupFixture& fixture) {
  if (!WriteXcpControllerConfig(temp, ownAddress, port, comDevice, fixture.groupName, fixture.accessCode)) return false;
  devicetable::Image image;
  if (!fixture.devices.empty()) {
    CHx5mGroupData group;
    group.SetDefaults();
    hx5::fields::WriteU16(group.Data(), CHx5mGroupData::kGroupMarkerField, 0);
    hx5::fields::WriteU16(group.Data(), CHx5mGroupData::kGroupWordField, fixture.groupNode ? 1 : 0);
    hx5::fields::WriteText(group.Data(), CHx5mGroupData::kGroupNameField, CHx5mGroupData::kGroupNameSize,
                           fixture.groupName);
    group.SetAccessCodeRecord(ScrambledAccessCodeRecord(fixture.accessCode).data());
    CSegmentData segments;
    segments.SetDefaults();
    std::array<std::uint8_t, CHx5mGroupData::kSegmentSlots> outlets{1, 1, 1};
    group.InitSegmentSlots(segments, outlets);
    if (!group.WriteFile() || !segments.WriteFile()) return false;
    for (const ConsoleFixtureDevice& d : fixture.devices) {
      image.SetDevice(d.slot, {.index = static_cast<std::uint16_t>(d.slot),
                               .type = static_cast<std::uint16_t>(d.type),
                               .kind = static_cast<std::uint16_t>(d.kind),
                               .segment = static_cast<std::uint16_t>(d.segment),
                               .name = d.name,
                               .address = d.kind == 12 ? ownAddress : ""});
    }
  } else {
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0, .address = ownAddress});
  }
  image.SetTiming(0, {.index = 0, .wink = 5, .shutdown = 30, .appTerm = 3, .delay = 10});
  temp.WriteHomeFile("HX5OBJ.DAT",
                     std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
  std::string main;
  main += MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "power failed");
  main += MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "power back");
  WriteAlertFiles(temp, {main, "", "", "", ""});
  temp.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,357,657\r\n");
  ResetSystemInfoCache();
  return true;
}

// The controller of those files on the UPS simulator (at 9600 baud, on
// line), started and linked to its UPS; the service is killed when it goes.
class ControllerOnSimulator {
 public:
  ControllerOnSimulator(const TempRoot& temp, const PtyLine& line) : temp_(temp) {
    using namespace std::chrono_literals;
    ups_ = std::make_unique<UpssimProcess>(temp.base(), std::vector<std::string>{"--baud", "9600"}, line.master());
    if (!ups_->Started()) return;
    agent_ = StartAgent(temp);
    linked_ = agent_->Started() &&
              Eventually([&] { return temp.DiagLogText().find("UPS event 11 ") != std::string::npos; }, 40s);
  }
  ~ControllerOnSimulator() {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGKILL);
      agent_->WaitForExit(20000);
    }
    ResetSystemInfoCache();
  }
  ControllerOnSimulator(const ControllerOnSimulator&) = delete;
  ControllerOnSimulator& operator=(const ControllerOnSimulator&) = delete;

  // Started, and the service talks to its UPS.
  bool Linked() const { return linked_; }
  UpssimProcess& ups() { return *ups_; }
  ChildProcess& agent() { return *agent_; }

 private:
  const TempRoot& temp_;
  std::unique_ptr<UpssimProcess> ups_;
  std::unique_ptr<ChildProcess> agent_;
  bool linked_ = false;
};

}  // namespace hx5test

// The power-log operation the status monitor asks for (IPC 2236): the
// month's power log written as text beside it. The month text comes from
// the request ("yyyy/mm"); the power log checks it by its own rule before
// it builds a path.
#pragma once

#include <memory>
#include <string_view>

class CHx5mPowerLogExport {
 public:
  // Log file results.
  static constexpr int kDone = 0;
  static constexpr int kFailed = 6;
  static constexpr int kNoFile = 20;

  virtual ~CHx5mPowerLogExport() = default;
  virtual int ExportPowerLogText(std::string_view month) = 0;
};

// The export of the service: the power log of the program folder with the
// live alert manager's texts. While it lives it is also the power log the
// console's telegrams read (SetControlPowerLog).
std::shared_ptr<CHx5mPowerLogExport> DefaultPowerLogExport();
// Answers kNoFile for every month (tests of the control alone).
std::shared_ptr<CHx5mPowerLogExport> PowerLogExportStandIn();

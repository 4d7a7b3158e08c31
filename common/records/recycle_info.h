// CHx5mRecycleInfo: HX5RCYCL.DAT, an INI file that says whether the
// configuration of an earlier installation is reused. The record carries no
// data bytes; its values live in the members below.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/ipc_data.h"

class CHx5mRecycleInfo : public CIpcData {
 public:
  static constexpr char kSection[] = "RecycleFileInfo";
  // Values of ManagementFileStatus.
  static constexpr char kExecute[] = "Execute";
  static constexpr char kNonExecute[] = "NonExecute";
  static constexpr char kInstall[] = "Install";
  static constexpr char kUninstall[] = "Uninstall";

  // Empty texts, path: the program folder and HX5RCYCL.DAT.
  CHx5mRecycleInfo();

  bool ReadFile() override { return Read(); }
  bool WriteFile() override { return Write(); }
  // Reads the values; a missing or unreadable file or section gives the
  // defaults ("Execute", no UPS name, time 0). Always true.
  bool Read();
  // Stores ManagementFileStatus and, when set, Comment; false (logged) when
  // the file cannot be written.
  bool Write();

  const std::string& GetManagementFileStatus() const { return status_; }
  void SetManagementFileStatus(std::string status) { status_ = std::move(status); }
  const std::string& GetUpsName() const { return upsName_; }
  std::uint32_t GetUninstallTime() const { return uninstallTime_; }
  // The reason of the last decision, written with the status.
  void SetComment(std::string comment) { comment_ = std::move(comment); }

 private:
  std::string ResolvedPath() const;

  std::string status_;
  std::string upsName_;
  std::uint32_t uninstallTime_ = 0;
  std::string comment_;
};

// The four alert actions as the event action starts them: through the
// library's entry points (each returns at once; the action runs on a
// thread of its own and logs its outcome in its action log), or through a
// stand-in that tests put in.
#pragma once

#include <cstdint>
#include <string>

class CHx5mAlertActions {
 public:
  virtual ~CHx5mAlertActions() = default;
  virtual void ExecuteCommand(const std::string& commandLine) = 0;
  virtual void ModemCommand(const std::string& portName, const std::string& modemText) = 0;
  virtual void EmailCommand(const std::string& setting, const std::string& body) = 0;
  virtual void BcastCommand(const std::string& target, const std::string& message, std::uint16_t mode) = 0;
};

// D_cm_ExecuteCommand, D_cm_ModemCommand, D_cm_EmailCommand and
// D_cm_BcastCommand of libhxaact.
class CHx5mLibraryAlertActions final : public CHx5mAlertActions {
 public:
  void ExecuteCommand(const std::string& commandLine) override;
  void ModemCommand(const std::string& portName, const std::string& modemText) override;
  void EmailCommand(const std::string& setting, const std::string& body) override;
  void BcastCommand(const std::string& target, const std::string& message, std::uint16_t mode) override;
};

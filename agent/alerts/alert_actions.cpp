/*
 * Hands each alert action straight to its library entry point. The strings go over as C strings,
 * so the library sees the text up to the first NUL, through pointers owned by the caller's
 * strings.
 */
#include "agent/alerts/alert_actions.h"

#include "alertlib/hxaact.h"

void CHx5mLibraryAlertActions::ExecuteCommand(const std::string& commandLine) {
  D_cm_ExecuteCommand(commandLine.c_str());
}

void CHx5mLibraryAlertActions::ModemCommand(const std::string& portName, const std::string& modemText) {
  D_cm_ModemCommand(portName.c_str(), modemText.c_str());
}

void CHx5mLibraryAlertActions::EmailCommand(const std::string& setting, const std::string& body) {
  D_cm_EmailCommand(setting.c_str(), body.c_str());
}

void CHx5mLibraryAlertActions::BcastCommand(const std::string& target, const std::string& message,
                                            std::uint16_t mode) {
  D_cm_BcastCommand(target.c_str(), message.c_str(), mode);
}

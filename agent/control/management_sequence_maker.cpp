/*
 * Turns a sequence kind into a ready but unstarted sequence object and into the name used in the
 * log. The control's StartManagementSequence calls the maker with the request's payload and its
 * own thread id, then starts the result as a child thread. Only the two data changes and the
 * VarEzoz III start read the payload; the other kinds ignore it. A new kind needs a case in both
 * switches, or it is logged as "?" and never starts.
 */
#include "agent/control/management_sequence_maker.h"

#include <optional>
#include <string>

#include "agent/manager_sequences/health_check.h"
#include "agent/manager_sequences/start_monitor.h"
#include "agent/manager_sequences/uninstall.h"
#include "agent/manager_sequences/ut_change_access_code.h"
#include "agent/manager_sequences/ut_change_management_data.h"
#include "agent/manager_sequences/ut_for_suspend_exit.h"
#include "agent/manager_sequences/varezoz_client.h"
#include "agent/manager_sequences/varezoz_start.h"
#include "agent/members/manager_table.h"
#include "agent/sequences/seq_base.h"
#include "common/system_info.h"
#include "platform/diag_log.h"

// The control logs this name when a sequence was made but its thread could not be started. Without
// a default label, compilers can warn about a kind that has no case.
const char* ManagementSequenceName(ManagementSequence kind) {
  switch (kind) {
    case ManagementSequence::kDomainMonitorDataChange: return "CHx5mSeqUmcUdmChangeManagementData";
    case ManagementSequence::kConsoleDataChange: return "CHx5mSeqUmcUtChangeManagementData";
    case ManagementSequence::kDomainMonitorCodeChange: return "CHx5mSeqUmcUdmChangeAccessCode";
    case ManagementSequence::kConsoleCodeChange: return "CHx5mSeqUmcUtChangeAccessCode";
    case ManagementSequence::kConsoleResumeNotice: return "CHx5mSeqUmcUtForSuspendExit";
    case ManagementSequence::kHealthCheck: return "CHx5mSeqUmcUdmHealthcheck";
    case ManagementSequence::kStartMonitorFirst: return "CHx5mSeqUmcUdmStartMonitorFirst";
    case ManagementSequence::kStartMonitor: return "CHx5mSeqUmcUdmStartMonitor";
    case ManagementSequence::kUninstall: return "CHx5mSeqUmcUdmUninstall";
    case ManagementSequence::kVarEzozStart: return "CHx5mSeqUmcLs3Startls3";
  }
  return "?";
}

namespace {

// The three words of a change request, as the telegram carried them.
CHx5mSeqUmcUdmChangeManagementData::Words ChangeWords(const std::vector<std::uint8_t>& payload) {
  // Zeroed first because the bytes are ORed in; words the payload does not reach stay 0.
  CHx5mSeqUmcUdmChangeManagementData::Words words{};
  for (std::size_t word = 0; word < words.size(); ++word) {
    // The second condition ends the copy at the payload's last byte, so a short or empty payload
    // is never read past its end.
    for (std::size_t byte = 0; byte < 4 && word * 4 + byte < payload.size(); ++byte) {
      // Lowest byte first: payload bytes 4 to 7 holding 0x10, 0x27, 0, 0 give words[1] = 0x2710,
      // or 10000. The cast comes before the shift so that a high top byte does not land in the
      // sign bit of an int.
      words[word] |= static_cast<std::uint32_t>(payload[word * 4 + byte]) << (8 * byte);
    }
  }
  return words;
}

// Shared by the two data-change and the two code-change sequences, which get the stopping of
// removed members' managers as a callback.
CHx5mManagerChangeServices ChangeServices() {
  CHx5mManagerChangeServices services;
  services.stopRemovedMemberManagers = [] { hx5m::StopManagersOfRemovedMembers(); };
  return services;
}

std::unique_ptr<CHx5mSeqBase> VarEzozStart(const std::vector<std::uint8_t>& payload, hx5::ThreadId owner) {
  const std::string text(payload.begin(), payload.end());
  const std::optional<hx5m::VarEzozClient> client = hx5m::ParseVarEzozClient(text, GetMemberUdpPort());
  if (!client) {
    // The precision cuts the logged text to 64 characters, since it comes from the request and can
    // have any length.
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "VarEzoz III: \"%.64s\" names no client (address[:port] expected); no start sequence",
                  text.c_str());
    return nullptr;
  }
  return std::make_unique<CHx5mSeqUmcLs3Startls3>(owner, *client);
}

}  // namespace

ManagementSequenceMaker DefaultManagementSequenceMaker() {
  return [](ManagementSequence kind, const std::vector<std::uint8_t>& payload,
            hx5::ThreadId owner) -> std::unique_ptr<CHx5mSeqBase> {
    switch (kind) {
      case ManagementSequence::kDomainMonitorDataChange:
        return std::make_unique<CHx5mSeqUmcUdmChangeManagementData>(owner, ChangeWords(payload), ChangeServices());
      case ManagementSequence::kConsoleDataChange:
        return std::make_unique<CHx5mSeqUmcUtChangeManagementData>(owner, ChangeWords(payload), ChangeServices());
      case ManagementSequence::kDomainMonitorCodeChange:
        return std::make_unique<CHx5mSeqUmcUdmChangeAccessCode>(owner, ChangeServices());
      case ManagementSequence::kConsoleCodeChange:
        return std::make_unique<CHx5mSeqUmcUtChangeAccessCode>(owner, ChangeServices());
      case ManagementSequence::kConsoleResumeNotice:
        // A resume has no change request behind it, so the three words are all 0.
        return std::make_unique<CHx5mSeqUmcUtForSuspendExit>(owner, CHx5mSeqUmcUdmChangeManagementData::Words{});
      case ManagementSequence::kHealthCheck:
        return std::make_unique<CHx5mSeqUmcUdmHealthcheck>(owner);
      case ManagementSequence::kStartMonitorFirst:
        return std::make_unique<CHx5mSeqUmcUdmStartMonitorFirst>(owner);
      case ManagementSequence::kStartMonitor:
        return std::make_unique<CHx5mSeqUmcUdmStartMonitor>(owner);
      case ManagementSequence::kUninstall:
        return std::make_unique<CHx5mSeqUmcUdmUninstall>(owner);
      case ManagementSequence::kVarEzozStart:
        return VarEzozStart(payload, owner);
    }
    return nullptr;
  };
}

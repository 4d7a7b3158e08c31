#include "agent/control/management_sequence_maker.h"

#include <mutex>
#include <set>

#include "agent/sequences/seq_base.h"
#include "platform/diag_log.h"

const char* ManagementSequenceName(ManagementSequence kind) {
  switch (kind) {
    case ManagementSequence::kDomainMonitorDataChange: return "CHx5mSeqUmcUdmChangeManagementData";
    case ManagementSequence::kConsoleDataChange: return "CHx5mSeqUmcUtChangeManagementData";
    case ManagementSequence::kDomainMonitorCodeChange: return "CHx5mSeqUmcUdmChangeAccessCode";
    case ManagementSequence::kConsoleCodeChange: return "CHx5mSeqUmcUtChangeAccessCode";
    case ManagementSequence::kHealthCheck: return "CHx5mSeqUmcUdmHealthcheck";
    case ManagementSequence::kStartMonitorFirst: return "CHx5mSeqUmcUdmStartMonitorFirst";
    case ManagementSequence::kStartMonitor: return "CHx5mSeqUmcUdmStartMonitor";
    case ManagementSequence::kUninstall: return "CHx5mSeqUmcUdmUninstall";
    case ManagementSequence::kVarEzozStart: return "CHx5mSeqUmcLs3Startls3";
  }
  return "?";
}

ManagementSequenceMaker DefaultManagementSequenceMaker() {
  return [](ManagementSequence kind, const std::vector<std::uint8_t>& /*payload*/,
            hx5::ThreadId /*owner*/) -> std::unique_ptr<CHx5mSeqBase> {
    static std::mutex lock;
    static std::set<ManagementSequence> logged;
    std::lock_guard guard(lock);
    if (logged.insert(kind).second) {
      hx5::DiagLogf(hx5::Severity::kInfo, "Control: %s is not available yet; its start fails",
                    ManagementSequenceName(kind));
    }
    return nullptr;
  };
}

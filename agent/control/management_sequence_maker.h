// The sequences the control starts toward its managers (the console and a
// domain monitor) and toward a VarEzoz III client: made by kind, each with
// the payload of the request that starts it. The control starts what it
// gets and frees it when the start fails; a maker that has no sequence of
// a kind gives null, which the control treats as a start that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/thread_messages.h"

class CHx5mSeqBase;

enum class ManagementSequence {
  kDomainMonitorDataChange,  // 2529: management data changed by the domain monitor
  kConsoleDataChange,        // 2532: ... by the console
  kDomainMonitorCodeChange,  // access code or device table changed; told to the domain monitor
  kConsoleCodeChange,        // 2533: access code changed by the console
  kConsoleResumeNotice,      // after a resume: the console reads everything again
  kHealthCheck,
  kStartMonitorFirst,
  kStartMonitor,
  kUninstall,
  kVarEzozStart,  // 2526: the payload is the client's text
};

const char* ManagementSequenceName(ManagementSequence kind);

// owner: the control's thread, which the sequence tells when it ends.
using ManagementSequenceMaker = std::function<std::unique_ptr<CHx5mSeqBase>(
    ManagementSequence kind, const std::vector<std::uint8_t>& payload, hx5::ThreadId owner)>;

// The service's maker: the sequences of agent/manager_sequences.
ManagementSequenceMaker DefaultManagementSequenceMaker();

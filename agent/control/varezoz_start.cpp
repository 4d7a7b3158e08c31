// 2526: a VarEzoz III client is started. No thread of the service posts it;
// whoever does attaches the client's text.
#include <memory>
#include <string>

#include "agent/control/controller.h"
#include "agent/manager_sequences/varezoz_start.h"
#include "platform/diag_log.h"

void CHx5mRorIzaduvaControl::OnStartVarEzoz(hx5::ThreadMessage& message) {
  const std::unique_ptr<std::string> client = message.object.Take<std::string>();
  if (!client) {
    hx5::DiagLog(hx5::Severity::kWarning, "Control: a VarEzoz III start came without its client; ignored");
    return;
  }
  hx5m::StartVarEzozSequence(*this, *client);
}

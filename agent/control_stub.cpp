/*
 * Runs the service's control work on one message-driven thread, from start to the end of
 * monitoring. InitInstance may load the data blocks and start the UPS link, which then works on
 * raw pointers to these blocks and reports back by messages. OnThreadMessage offers a message to
 * the stop handling first, then to the link notices, then to the IPC range and last to the base
 * class. Change notices make this thread write the block concerned to its file. A stop passes
 * through OnStop and a timer to OnStopTimer, which asks the owner thread to quit.
 */
#include "agent/control_stub.h"

#include <atomic>

#include "agent/hx5m_event_record.h"
#include "agent/hx5m_protocol.h"
#include "agent/hx5m_service_state.h"
#include "agent/hx5m_thread_ids.h"
#include "agent/stop_start_result.h"
#include "agent/ups_event_sink.h"
#include "agent/ups_reconfiguration.h"
#include "common/config_data.h"
#include "common/group_data.h"
#include "common/load_object.h"
#include "common/model_data.h"
#include "common/recycle_info.h"
#include "common/segment_data.h"
#include "common/ipc_wnd.h"
#include "platform/diag_log.h"
#include "platform/service_notify.h"

namespace {

// The end of monitoring happens once per process, however many stop
// requests and timer ticks arrive.
std::atomic<bool> monitoringEnded{false};

}  // namespace

CHx5mControlStub::CHx5mControlStub(hx5::ThreadId ownerThreadId, int staggerDelay,
                                   bool withIpcWindow)
    : CHx5mSeqBase(ownerThreadId), staggerDelay_(staggerDelay), withIpcWindow_(withIpcWindow) {}

// The window belongs to the thread, which has ended here.
CHx5mControlStub::~CHx5mControlStub() {
  // The thread uses the members, so it must have ended before they go. The link is dropped next
  // because it holds pointers to the blocks.
  WaitForEnd();
  link_.reset();
  // The shared pointers are cleared while the blocks still exist. The blocks are freed only
  // afterwards, as members, so the getters do not hand out freed memory.
  hx5m::SetModelData(nullptr);
  hx5m::SetSegmentData(nullptr);
  hx5m::SetLoadObject(nullptr);
  hx5m::SetGroupData(nullptr);
}

bool CHx5mControlStub::InitInstance() {
  if (withIpcWindow_) ipcWindow_ = std::make_unique<CIpcWnd>(*this, IpcWndSettings::Service());
  CHx5mConfigData* config = hx5m::GetConfigData();
  // An unread record is zeroed and would pass for stand-alone (0). Hence configRead_ is tested as
  // well as the mode.
  if (configRead_ && config != nullptr && config->GetOperatingMode() != CHx5mConfigData::kMember) {
    LoadDataBlocks();
    // Must follow LoadDataBlocks, because the link is given the addresses of the blocks created
    // there.
    StartUpsLink();
  }
  return true;
}

int CHx5mControlStub::ExitInstance() {
  ipcWindow_.reset();  // closes the bridge
  // This only asks the link to quit. The object stays until the destructor resets it.
  if (link_) link_->PostQuit(0);
  return CHx5mSeqBase::ExitInstance();
}

void CHx5mControlStub::LoadDataBlocks() {
  // A block whose file is missing starts empty, as on a new installation.
  model_ = std::make_unique<CHx5mModelData>();
  model_->ReadFile();
  hx5m::SetModelData(model_.get());
  segments_ = std::make_unique<CSegmentData>();
  segments_->ReadFile();
  hx5m::SetSegmentData(segments_.get());
  devices_ = std::make_unique<CLoadObject>();
  devices_->ReadFile();
  hx5m::SetLoadObject(devices_.get());
  group_ = std::make_unique<CHx5mGroupData>();
  // A failed read marks the group record as new, which decides the reconfiguration request below.
  const bool newGroupRecord = !group_->ReadFile();
  hx5m::SetGroupData(group_.get());

  // The UPS link checks once whether the configuration fits its UPS: on a
  // first start, and after an installation kept an earlier configuration.
  CHx5mRecycleInfo recycle;
  recycle.ReadFile();
  // A new group record outweighs the installation status: with no group file and the status
  // "Install" the request is kReconfigureAlways, not kReconfigureDecide. The request has to stand
  // before StartUpsLink runs.
  if (newGroupRecord) {
    hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureAlways);
  } else if (recycle.GetManagementFileStatus() == "Install") {
    hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureDecide);
  } else {
    hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureNone);
  }
}

void CHx5mControlStub::StartUpsLink() {
  hx5::ups::UpsLinkServices services;
  services.config = hx5m::GetConfigData();
  services.model = model_.get();
  services.segments = segments_.get();
  services.devices = devices_.get();
  services.group = group_.get();
  link_ = std::make_unique<CHx5MProtocol>(GetThreadId(), std::move(services));
  // The id is registered before the thread runs, so it can be looked up from the thread's first
  // moment. A failed start takes it back with 0.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, link_->GetThreadId());
  if (!link_->CreateThread()) {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    hx5::DiagLog(hx5::Severity::kError, "Control: the UPS link thread cannot be started");
    // With link_ empty, ExitInstance has no link to quit; the control itself goes on without one.
    link_.reset();
  }
}

bool CHx5mControlStub::TakeLinkNotice(hx5::ThreadMessage& message) {
  switch (message.message) {
    case CHx5mEventRecord::kMessage:
      // A notice that comes without its record still counts as taken; it just leaves no log line.
      if (const auto event = message.object.Take<CHx5mEventRecord>()) {
        hx5::DiagLogf(hx5::Severity::kInfo, "UPS event %u (value %u, segment %u, UPS %lld)",
                      static_cast<unsigned>(event->eventCode), static_cast<unsigned>(event->value),
                      static_cast<unsigned>(event->loadSegment), static_cast<long long>(message.lParam));
      }
      break;
    case hx5m::kPowerFailureAlarmMessage:
      // lParam holds two values: the low 16 bits are the state, the bits above them the UPS. For
      // example, 0x30001 logs "began" for UPS 3 and 0x30000 logs "ended" for it.
      hx5::DiagLogf(hx5::Severity::kInfo, "UPS power failure %s (mask %u, UPS %lld)",
                    (message.lParam & 0xFFFF) != 0 ? "began" : "ended", static_cast<unsigned>(message.wParam),
                    static_cast<long long>(message.lParam >> 16));
      break;
    case hx5m::kConfigChangedMessage:
      // A failed write is logged and not repeated; the next change notice writes the whole record
      // again. The block files below are handled the same way.
      if (CHx5mConfigData* config = hx5m::GetConfigData(); config != nullptr && !config->WriteFile()) {
        hx5::DiagLog(hx5::Severity::kError, "Control: the configuration record could not be written");
      }
      break;
    case hx5m::kSegmentChangedMessage:
      if (segments_ && !segments_->WriteFile()) hx5::DiagLog(hx5::Severity::kError, "Control: HX5SEG.DAT could not be written");
      break;
    case hx5m::kGroupChangedMessage:
      if (group_ && !group_->WriteFile()) hx5::DiagLog(hx5::Severity::kError, "Control: HX5GROUP.DAT could not be written");
      break;
    case hx5m::kObjectChangedMessage:
      if (devices_ && !devices_->WriteFile()) hx5::DiagLog(hx5::Severity::kError, "Control: HX5OBJ.DAT could not be written");
      break;
    case hx5::ups::PostedReconfigurationNotices::kReinitialisedMessage:
      hx5::DiagLog(hx5::Severity::kInfo, "The configuration was set up anew for the UPS on the cable");
      break;
    case CHx5MProtocol::kAlarmMapSet:
    case CHx5MProtocol::kTakeStatusCopy:
    case CHx5MProtocol::kPollBroadcast:
    case CHx5MProtocol::kRelayedNotice:
    case kStopStartResultMessage:
    case hx5::xcp::kOutletStateMessage:
      break;  // taken; nothing serves it yet
    default:
      // The link's notices 1034 + code are taken too.
      return message.message >= CHx5MProtocol::kConnectStep && message.message <= CHx5MProtocol::kResume;
  }
  return true;
}

std::uint32_t CHx5mControlStub::StopDelayMs() const {
  // A stagger delay of 500 gives 2 * 500 + 1000 = 2000 ms; a delay of 0 still leaves one second.
  return static_cast<std::uint32_t>(2 * staggerDelay_ + 1000);
}

void CHx5mControlStub::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStopMessage:
      OnStop(false);
      break;
    case kStopWithShutdownMessage:
      OnStop(true);
      break;
    case kStopTimerMessage:
      OnStopTimer();
      break;
    default:
      if (TakeLinkNotice(message)) break;
      if (message.message >= kFirstIpcRequest && message.message <= kLastIpcRequest) {
        // The record goes with the message.
        if (droppedCodes_.insert(message.message).second) {
          hx5::DiagLogf(hx5::Severity::kInfo,
                        "Control: IPC request %u not served yet; dropped (and its like after it)",
                        static_cast<unsigned>(message.message));
        }
        break;
      }
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

void CHx5mControlStub::OnStop(bool withShutdown) {
  // A stop signal has told the service manager already; an end request
  // through the IPC window has not.
  if (!withShutdown && hx5m::ClaimStopPendingReport()) hx5::NotifyServiceManager("STOPPING=1");
  // A shutdown asked for while a plain stop is on its way is kept; the
  // stop itself is not started again.
  withShutdown_ = withShutdown_ || withShutdown;
  // The timer id doubles as the mark of a stop under way. If 2133 is followed by 2143 before the
  // tick, the first timer keeps its time but the exit code becomes 99.
  if (stopTimerId_ != 0) return;
  stopTimerId_ = CreateTimer(StopDelayMs(), kStopTimerMessage, 0);
  if (stopTimerId_ == 0) {
    // Without the timer the stop must not be lost: end now.
    hx5::DiagLog(hx5::Severity::kError, "Control: no stop timer; the control ends at once");
    OnStopTimer();
  }
}

void CHx5mControlStub::OnStopTimer() {
  // exchange returns the earlier value, so only the first caller gets past this line, even with
  // several objects in the process.
  if (monitoringEnded.exchange(true)) return;
  StopAllTimers();
  CHx5aThread::Quiet();
  // withShutdown_ is read only now, at the end of the delay, so that a shutdown asked for in the
  // meantime still counts.
  PostQuitTo(GetOwnerThreadId(), withShutdown_ ? kShutdownExitCode : 0);
}

/*
 * Follows the UPS battery self-test with a table-driven state machine and keeps its results in a
 * log file. A status report is posted back as a message of the current step, and OnStatus picks
 * the table cell from step, idle flag and status; the cell says what to record, whether to notify,
 * and the next state. Request 164 stores the asking manager and the power state, which later
 * records and notices use until Record closes the request. Request 216 is answered from the log,
 * which must be read before routing starts.
 */
#include "agent/manager_sequences/self_test.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "agent/bodies/self_test_payloads.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_access.h"
#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/time_source.h"

namespace {

using Config = CHx5mConfigData;

// One cell of the status table: what a status report does in a step.
enum class Act : std::uint8_t { kNothing, kRecord, kQuiet, kNotice };
// This value and the next two are all -1 but do not clash, because each is compared with a
// different field of the cell.
constexpr int kPowerStateKind = -1;  // the kind is the kept power state
constexpr int kStatusResult = -1;    // the result is the reported status
constexpr int kKeep = -1;

// The fields idle and to apply whatever the act is, so a kNothing cell can still change the step.
// kind and result matter only for kRecord and kQuiet; kQuiet writes the log but sends no notice.
struct Cell {
  Act act;
  int kind;
  int result;
  int idle;           // kKeep or the new idle flag
  std::uint32_t to;   // 0: the step stays
};

constexpr std::uint32_t S25 = CHx5mSeqSelfTest::kStepRequested;
constexpr std::uint32_t S26 = CHx5mSeqSelfTest::kStepRunning;
constexpr std::uint32_t S27 = CHx5mSeqSelfTest::kStepIdle;
constexpr int P = kPowerStateKind;
constexpr int S = kStatusResult;

// Shared by cells that change nothing at all. In step 1027 with idle 1, for example, only status 5
// has an effect: it records kind 8 with result 5, clears the idle flag and moves to 1026, which is
// how a test nobody requested here is noticed.
constexpr Cell kNothing{Act::kNothing, 0, 0, kKeep, 0};

// [step 1024-1027][idle 0/1][status 0, 1, 2-4, 5, above 5]
constexpr Cell kTable[4][2][5] = {
    // 1024, start-up
    {{{Act::kQuiet, 7, 8, 1, S27}, {Act::kQuiet, 7, 5, kKeep, S26}, {Act::kQuiet, 7, S, 1, S27},
      {Act::kQuiet, 7, 5, kKeep, S26}, {Act::kQuiet, 7, 0, 1, S27}},
     {{Act::kNothing, 0, 0, kKeep, S27}, {Act::kNothing, 0, 0, kKeep, S27}, {Act::kNothing, 0, 0, kKeep, S27},
      {Act::kQuiet, 7, 5, 0, S26}, {Act::kNothing, 0, 0, kKeep, S27}}},
    // 1025, requested
    {{{Act::kRecord, 9, 8, 1, S27}, {Act::kNotice, 0, 0, kKeep, 0}, {Act::kRecord, 9, S, 1, S27},
      {Act::kRecord, 9, 5, 0, S26}, {Act::kRecord, 9, 0, 1, S27}},
     {{Act::kRecord, P, 6, kKeep, S27}, {Act::kNotice, 0, 0, kKeep, 0}, {Act::kRecord, P, S, kKeep, S27},
      {Act::kRecord, P, 5, 0, S26}, {Act::kRecord, P, 0, kKeep, S27}}},
    // 1026, running
    {{{Act::kRecord, 9, 8, 1, S27}, kNothing, {Act::kRecord, 9, S, 1, S27}, kNothing, {Act::kRecord, 9, 0, 1, S27}},
     {{Act::kRecord, P, 6, kKeep, S27}, kNothing, {Act::kRecord, P, S, kKeep, S27}, {Act::kRecord, P, 5, 0, 0},
      {Act::kRecord, P, 0, kKeep, S27}}},
    // 1027, idle
    {{{Act::kRecord, 9, 8, 1, 0}, kNothing, {Act::kRecord, 9, S, 1, 0}, {Act::kRecord, 9, 5, 0, 0},
      {Act::kRecord, 9, 0, 1, 0}},
     {kNothing, kNothing, kNothing, {Act::kRecord, 8, 5, 0, S26}, kNothing}},
};

// Maps a status to its table column: 3 gives column 2, and 9 gives column 4. Statuses 2 to 4 share
// a column because kStatusResult passes the exact value on to the record.
int StatusColumn(std::uint8_t status) {
  if (status == 0) return 0;
  if (status == 1) return 1;
  if (status <= 4) return 2;
  if (status == 5) return 3;
  return 4;
}

// 165: +0 and +2 0xFFFF, +4 the power state, +508 the time.
constexpr std::size_t kNoticePowerStateField = 4;
constexpr std::size_t kNoticeTimeField = 508;

std::uint32_t Now() { return static_cast<std::uint32_t>(hx5::CurrentTime()); }

hx5::ups::UpsPowerState LinkPowerState() {
  // Kept for the whole function, so both values are read during one use of the link.
  const hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink();
  hx5::ups::UpsPowerState reading;
  if (!link) return reading;  // no communication
  reading.state = link->GetUpsPowerState();
  reading.unknown = link->IsUpsPowerStateUnknown();
  return reading;
}

}  // namespace

CHx5mSeqSelfTest::CHx5mSeqSelfTest(hx5::ThreadId ownerThreadId, CHx5mSelfTestServices services)
    : CHx5mSeqBase(ownerThreadId), services_(std::move(services)) {
  if (!services_.powerState) services_.powerState = &LinkPowerState;
  if (!services_.startBatteryTest) {
    services_.startBatteryTest = [] { return hx5m::PostToProtocol(CHx5MProtocol::kBatteryTest); };
  }
  // The order must match the rows of kTable, since OnStatus uses the position FindStep returns as
  // the row.
  for (std::uint32_t step : {kStepStartUp, kStepRequested, kStepRunning, kStepIdle}) AddStep(step);
}

bool CHx5mSeqSelfTest::InitInstance() {
  ReadLog();
  const SelfTestResult newest = log_.GetLatestEntry();
  // The service ended while a test ran: the first status report closes it.
  idle_ = logUsable_ && newest.kind == kKindEnded && newest.result == 5 ? 0 : 1;
  // Comes last, so that requests find the log and the idle flag already set up.
  RegisterRouting();
  return true;
}

void CHx5mSeqSelfTest::ReadLog() {
  std::uint64_t size = 0;
  const hx5::filestore::Status status = hx5::filestore::FileSize(log_.FilePath(), &size);
  if (status == hx5::filestore::Status::kFileNotFound || status == hx5::filestore::Status::kPathNotFound) {
    return;  // a new installation: the ring starts empty
  }
  if (status == hx5::filestore::Status::kOk && log_.ReadFile()) return;
  // From here on Record skips the file, so an unreadable log is not overwritten, and request 216
  // gets a null log.
  logUsable_ = false;
  hx5::DiagLogf(hx5::Severity::kError,
                "Self-test: the log %s cannot be read; it is left as it is, no self-test is taken as running and "
                "this run records no results",
                log_.FilePath().c_str());
}

bool CHx5mSeqSelfTest::WantsRequest(const CHx5mTelegram& telegram) {
  return telegram.IsId(kStartRequestId) || telegram.IsId(kLogRequestId);
}

bool CHx5mSeqSelfTest::WantsReply(const CHx5mTelegram& telegram) {
  return telegram.IsId(kStateNoticeId) || telegram.IsId(kResultNoticeId);
}

// ---- messages

void CHx5mSeqSelfTest::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepStartUp:
    case kStepRequested:
    case kStepRunning:
    case kStepIdle:
      OnStatus(message.message, static_cast<std::uint8_t>(message.wParam));
      break;
    case kStateNotice:
      SendStateNotice();
      break;
    case kStatusReport:
      lastStatus_ = static_cast<std::uint8_t>(message.wParam);
      // The report is judged in the step that was current when it arrived, because the message
      // number itself carries the step to OnStatus.
      PostCurrentStep(lastStatus_, 0);
      break;
    case kBatteryState:
      break;
    case kStartAnswer:
      OnStartAnswer(static_cast<int>(message.wParam));
      break;
    case kRecord:
      Record(static_cast<std::uint16_t>(message.wParam), static_cast<std::uint16_t>(message.lParam), true);
      break;
    case kRecordRefused:
      Record(powerState_, 3, true);
      break;
    case kPowerFailure:
      // Without a requester there is no open request to close, so a power failure leaves no entry.
      if (requester_ != 0) Record(5, 3, true);
      break;
    case kEndMonitoring:
    case kEndMonitoringForSuspend:
      // Leaves the mark that InitInstance looks for at the next start.
      if (idle_ == 0) Record(kKindEnded, 5, true);
      break;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

void CHx5mSeqSelfTest::GoTo(std::uint32_t step) { SetCurrentStep(FindStep(step)); }

// Step 1026 with idle 0 and status 3, for example, selects row 2, column 2: kind 9 and result 3
// are recorded, idle_ becomes 1 and the step becomes 1027. A step that was never added gives a
// negative row and is ignored.
void CHx5mSeqSelfTest::OnStatus(std::uint32_t step, std::uint8_t status) {
  const int row = FindStep(step);
  if (row < 0) return;
  const Cell& cell = kTable[row][idle_ != 0 ? 1 : 0][StatusColumn(status)];
  const auto kind = static_cast<std::uint16_t>(cell.kind == kPowerStateKind ? powerState_ : cell.kind);
  const auto result = static_cast<std::uint16_t>(cell.result == kStatusResult ? status : cell.result);
  switch (cell.act) {
    case Act::kNothing:
      break;
    case Act::kRecord:
      Record(kind, result, true);
      break;
    case Act::kQuiet:
      Record(kind, result, false);
      break;
    case Act::kNotice:
      PostMessageWithRetry(kStateNotice, 0, 0, 100);
      break;
  }
  if (cell.idle != kKeep) idle_ = cell.idle;
  if (cell.to != 0) GoTo(cell.to);
}

void CHx5mSeqSelfTest::OnStartAnswer(int answer) {
  // Any answer but 0 means the test did not start: result 0 closes the request and the step stays.
  if (answer != 0) {
    Record(powerState_, 0, true);
    return;
  }
  // A test already running gets its result 5 recorded at once. Otherwise the step waits for the
  // next status report to show what the UPS does.
  if (lastStatus_ == 5 && idle_ == 0) {
    Record(powerState_, 5, true);
    GoTo(kStepRunning);
  } else {
    GoTo(kStepRequested);
  }
}

// ---- requests

bool CHx5mSeqSelfTest::OnRequest164(CHx5mTelegram& telegram) {
  const std::uint16_t sender = telegram.GetSenderKind();
  // A repeated request from the same manager passes this check.
  if (requester_ != 0 && requester_ != sender) {
    // Another manager's test runs: it is told of the refusal.
    hx5m::FillSelfTestStatus(telegram, 0, kKindRefusal, Now());
    PostMessageWithRetry(kRecord, kKindRefusal, 0, 100);
    return true;
  }
  requester_ = sender;
  const hx5::ups::UpsPowerState reading = services_.powerState();
  const std::uint16_t s = reading.state;
  std::uint16_t started = 0;
  if (s == 0 || s == 1 || s == 5 || (s == 4 && reading.unknown)) {
    // No test in this state: an entry of kind s says so.
    PostMessageWithRetry(kRecord, s, 0, 100);
  } else if (s == 2 || s == 3 || s == 4) {
    started = 1;
    if (!services_.startBatteryTest()) {
      hx5::DiagLog(hx5::Severity::kWarning, "Self-test: the UPS link cannot be asked to start the test");
      // The reply still says started; the posted answer 3 then makes OnStartAnswer record result 0
      // and notify the requester.
      PostMessageWithRetry(kStartAnswer, 3, 0, 100);
    }
  }
  powerState_ = s;
  hx5m::FillSelfTestStatus(telegram, started, s, Now());
  return true;
}

bool CHx5mSeqSelfTest::OnRequest216(CHx5mTelegram& telegram) {
  hx5m::FillSelfTestHistory(telegram, hx5m::GetGroupData(), logUsable_ ? &log_ : nullptr);
  return true;
}

// ---- records and notices

bool CHx5mSeqSelfTest::IsRegistered(std::uint16_t manager) {
  const Config* config = hx5m::GetConfigData();
  if (config == nullptr) return false;
  // Every kind other than the console is looked up as the domain monitor, so callers have to sort
  // out other senders themselves.
  const std::size_t field =
      manager == kConsole ? Config::kConsoleLinkField : Config::kDomainMonitorRegisteredField;
  std::lock_guard lock(config->RecordLock());
  return config->GetU8(field) != 0;
}

void CHx5mSeqSelfTest::Record(std::uint16_t kind, std::uint16_t result, bool notices) {
  // A refusal returns early: it is not logged, and requester_ stays set because the first
  // manager's test goes on.
  if (kind == kKindRefusal) {
    if (!notices) return;
    // The manager whose test runs hears of the other's request.
    if (requester_ == kDomainMonitor) SendResultNotice(kConsole, 0, kKindRefusal);
    if (requester_ == kConsole) SendResultNotice(kDomainMonitor, 0, kKindRefusal);
    return;
  }
  // Sent before requester_ is cleared below, and independent of the log, so the manager hears the
  // result even when no file can be written.
  if (notices && requester_ != 0) SendResultNotice(requester_, result, kind);
  if (logUsable_) {
    log_.AddEntry({Now(), result, kind, powerState_});
    // Only the first failed write is reported, which keeps a lasting disk fault from filling the
    // diagnostic log.
    if (!log_.WriteFile() && !writeFailureLogged_) {
      writeFailureLogged_ = true;
      hx5::DiagLogf(hx5::Severity::kError, "Self-test: the log %s cannot be written", log_.FilePath().c_str());
    }
  }
  KillStepTimer();
  // Opens the way for the next manager: request 164 refuses others as long as this is set.
  requester_ = 0;
}

void CHx5mSeqSelfTest::SendResultNotice(std::uint16_t to, std::uint16_t result, std::uint16_t kind) {
  // An unregistered manager gets no notice, but Record still logs the result.
  if ((to != kConsole && to != kDomainMonitor) || !IsRegistered(to)) return;
  auto telegram = CHx5mTelegramOfId::Create(kResultNoticeId);
  if (!telegram) return;
  if (to == kConsole) {
    telegram->AddressToConsole();
  } else {
    telegram->AddressToDomainMonitor();
  }
  telegram->UpdateLength();
  hx5m::FillSelfTestStatus(*telegram, result, kind, Now());
  SendTelegramQueued(std::move(telegram), true);
}

void CHx5mSeqSelfTest::SendStateNotice() {
  // The request stays open after this notice, as nothing is recorded here.
  if (requester_ == 0 || !IsRegistered(requester_)) return;
  auto telegram = CHx5mTelegramOfId::Create(kStateNoticeId);
  if (!telegram) return;
  if (requester_ == kConsole) {
    telegram->AddressToConsole();
  } else if (requester_ == kDomainMonitor) {
    telegram->AddressToDomainMonitor();
  } else {
    return;
  }
  telegram->UpdateLength();
  telegram->SetPayloadU16(0, 0xFFFF);
  telegram->SetPayloadU16(2, 0xFFFF);
  // This is the state kept when request 164 came in, not a fresh reading from the link.
  telegram->SetPayloadU16(kNoticePowerStateField, powerState_);
  hx5::fields::WriteU32(telegram->Payload(), kNoticeTimeField, Now());
  SendTelegramQueued(std::move(telegram), true);
}

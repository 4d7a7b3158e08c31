/*
 * Runs the search, report and watch cycle for one controller as a small step machine on its own
 * thread. The periodic timer drives it: a tick judges the answers counted since the last report,
 * picks the next period and posts either the current step or the report step. Find steps send
 * queries or reports until a reply supplies the port; the reply handlers then store what was
 * learned and move the step on. The routing tests read a locked copy of the state, republished
 * after each thread message. Incoming UPS records and timings go into shared segment and device
 * data under locks, and changes are announced by messages.
 */
#include "agent/peers/member_sequence.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/member_report_refusal.h"
#include "agent/ups/member_records.h"
#include "agent/ups/record_tables.h"
#include "agent/ups/unit_record.h"
#include "common/iiflog/log_record.h"
#include "common/iiflog/log_writer.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_resolve.h"
#include "platform/ipv4_subnet.h"
#include "platform/time_source.h"

namespace tg = hx5::telegram;
namespace fields = hx5::fields;

namespace {

constexpr std::uint8_t kNodeInformationId = 0;
constexpr std::uint8_t kMemberReportId = 35;
constexpr std::uint8_t kMonitoringEndedId = 127;
constexpr std::uint8_t kAccessCodeId = 140;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr std::uint8_t kTimingId = 181;
constexpr std::uint8_t kControllerQueryId = 230;
// Who answers a controller query besides a controller's service.
constexpr std::uint16_t kQueryAnswererKind = 113;

// Rounds spent on kFirstProbePort before ProbePorts starts to walk the port range.
constexpr int kSearchTries = 3;
constexpr int kQuietPeriodsBeforeLost = 5;  // lost at the seventh quiet period
constexpr int kFirstPeriod = 5;
constexpr int kTalkingPeriod = 25;
constexpr int kSteadyPeriod = 30;
constexpr int kRetryPeriod = 10;

// Segment modes of a controller's UPS.
constexpr int kModeConnected = 1;
constexpr int kModeLost = 2;
constexpr int kModeEnded = 3;

// Communication-event log: this member's node kind and its controller's.
constexpr int kLogNodeKind = 19;
constexpr int kLogPeerKind = 17;

// Query reply (230).
constexpr std::size_t kQueryIdentityField = 0;
// The two texts of the reply lie side by side: identity in bytes 0 to 31, group in bytes 32 to 63.
constexpr std::size_t kQueryGroupField = 32;
constexpr std::size_t kQueryTextSize = 32;

// UPS record (141).
constexpr std::size_t kSupportedBitmapField = 4;
constexpr std::size_t kSupportedBitmapSize = 32;

// Shutdown timing (181).
constexpr std::size_t kTimingModeField = 2;
// Delay, scheduled state and count are read as 16-bit values, mode and switchable as single bytes,
// although the offsets leave two bytes for each.
constexpr std::size_t kTimingDelayField = 4;
constexpr std::size_t kTimingSwitchableField = 6;
constexpr std::size_t kTimingScheduledField = 8;
constexpr std::size_t kTimingCountField = 10;
constexpr std::size_t kTimingRecordField = 12;

constexpr std::uint8_t kNotServed = 1;
// Broadcast when a shutdown timing changed: the shutdown sequences look again.
constexpr std::uint32_t kTimingsChanged = 2347;
constexpr std::uint8_t kRefused = 3;
constexpr std::uint32_t kRefusalLogIntervalMs = 60u * 60u * 1000u;

// Picks the telegrams that ExecuteRequest checks against the controller's real address. The
// replies 35 and 230 are not among them, because OnReply035 and OnReply230 make their own check.
bool IsControllerTelegram(std::uint8_t id) {
  return id == kNodeInformationId || id == kAccessCodeId || id == kUpsRecordId || id == kTimingId ||
         id == kMonitoringEndedId;
}

// The dotted addresses an address text stands for: a dotted address
// itself, a host name (also in the "@" form) what it resolves to; an
// identity or an empty text none.
std::vector<std::string> AddressesOf(
    std::string text, const std::function<std::vector<std::string>(const std::string&)>& resolve) {
  // The prefix is only a marker, so "@pc7" is looked up as "pc7".
  if (!text.empty() && (text.front() == '@' || text.front() == '*')) text.erase(0, 1);
  // A leading blank means no address, the same convention as in IsUnnamed.
  if (text.empty() || text.front() == ' ') return {};
  if (hx5::ParseDottedIpv4(text)) return {text};
  return resolve(text);
}

// Holds the segment state lock for a scope, so that an early return cannot leave it locked.
// Copying is deleted because a second destructor would unlock once too often.
class SegmentStateC {
 public:
  SegmentStateC() { hx5m::LockSegmentStateC(); }
  ~SegmentStateC() { hx5m::UnlockSegmentStateC(); }
  SegmentStateC(const SegmentStateC&) = delete;
  SegmentStateC& operator=(const SegmentStateC&) = delete;
};

// Fills each unset function so that callers can use it without a test. The records pointer alone
// may stay null, and OnRequest141 handles that case.
CHx5mSeqUmmUmcMember::Services WithDefaults(CHx5mSeqUmmUmcMember::Services services) {
  if (!services.postToControl) {
    services.postToControl = [](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                hx5::AttachedObject object) {
      return hx5m::PostToControl(message, wParam, lParam, std::move(object));
    };
  }
  if (!services.broadcast) {
    services.broadcast = [](std::uint32_t message) {
      // The ids are gathered during the walk and posted to after it, so the retries of a busy
      // thread do not prolong the walk.
      std::vector<hx5::ThreadId> threads;
      CHx5mSeqBase::ForEachRoutedThread([&threads](CHx5mSeqBase& thread) {
        threads.push_back(thread.GetThreadId());
        return false;
      });
      for (hx5::ThreadId id : threads) CHx5aThread::PostThreadMessageWithRetry(id, message, 0, 0, 100);
    };
  }
  if (!services.resolve) services.resolve = &hx5::ResolveIpv4Addresses;
  if (!services.writeLog) {
    services.writeLog = [](unsigned char event, const std::string& controllerAddress,
                           const std::string& configuredAddress) {
      hx5::iiflog::WriteIifLog(kLogNodeKind, event, nullptr, kLogPeerKind, controllerAddress.c_str(),
                               configuredAddress.c_str());
    };
  }
  return services;
}

}  // namespace

// The preferred count is raised to at least 1 because ProbePorts divides by it. The steps are
// added here so that FindStep can look them up later, and the first view is published so that the
// routing tests have an address to compare before any message was handled.
CHx5mSeqUmmUmcMember::CHx5mSeqUmmUmcMember(hx5::ThreadId owner, hx5m::ControllerConnection connection,
                                           Services services)
    : CHx5mSeqBase(owner),
      services_(WithDefaults(std::move(services))),
      index_(connection.index),
      port_(connection.port),
      controllerAddress_(std::move(connection.configuredEntry)),
      configuredAddress_(std::move(connection.addressValue)),
      identity_(std::move(connection.identity)),
      groupName_(std::move(connection.groupName)),
      naming_(connection.naming),
      alternativeHost_(std::move(connection.hostName)),
      portScanDivisor_(std::max<int>(1, connection.preferredCount)),
      ownTimingFlag_(connection.ownTimingFlag),
      ownTiming_(connection.ownTiming) {
  if (IsAtSign()) hostName_ = configuredAddress_.substr(1);
  AddStep(kFindStep);
  AddStep(kReportStep);
  AddStep(kIdleStep);
  PublishRoutingView();
}

// The thread has to end here, while the members of this class still exist; by the time the base
// destructor runs they are already destroyed.
CHx5mSeqUmmUmcMember::~CHx5mSeqUmmUmcMember() { WaitForEnd(); }

CHx5mSeqUmmUmcMember::State CHx5mSeqUmmUmcMember::GetState() const {
  std::lock_guard guard(viewLock_);
  return view_;
}

// Copies the thread's own fields into the view under the lock, so that other threads see one
// consistent set and never a half-changed address and port.
void CHx5mSeqUmmUmcMember::PublishRoutingView() {
  std::lock_guard guard(viewLock_);
  view_.controllerAddress = controllerAddress_;
  view_.port = port_;
  view_.configuredAddress = configuredAddress_;
  view_.identity = identity_;
  view_.groupName = groupName_;
  view_.lost = lost_ == 1;
  view_.reportPeriod = reportPeriod_;
  ++view_.messagesHandled;
}

bool CHx5mSeqUmmUmcMember::InitInstance() {
  StartPeriodic(kFirstPeriod, 0, kFirstPeriod);
  reportCounter_ = 0;
  silenceCounter_ = 0;
  probePort_ = kFirstProbePort;
  searchCounter_ = 0;
  alarmImage_.fill(0);
  return CHx5mSeqBase::InitInstance();
}

void CHx5mSeqUmmUmcMember::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kFindStep:
      OnFindStep();
      break;
    case kReportStep:
      OnReportStep();
      break;
    case kIdleStep:
      break;
    case kSuspend:
      StopPeriodic();
      break;
    case kResume:
      OnResumeMessage();
      break;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
  // Changes made by a handler become visible to the routing tests only here, after the whole
  // message was handled.
  PublishRoutingView();
}

// ---- routing (socket thread)

bool CHx5mSeqUmmUmcMember::WantsRequest(const CHx5mTelegram& telegram) {
  // The id and kind tests need no shared state, so unrelated telegrams are turned away without
  // taking the lock.
  if (!IsControllerTelegram(telegram.GetId())) return false;
  if (telegram.GetSenderKind() != tg::kNodeKindControllerService) return false;
  std::lock_guard guard(viewLock_);
  return !view_.configuredAddress.empty() && telegram.GetSourceName() == view_.configuredAddress;
}

bool CHx5mSeqUmmUmcMember::WantsReply(const CHx5mTelegram& telegram) {
  const std::uint16_t kind = telegram.GetSenderKind();
  const bool report = telegram.IsId(kMemberReportId) && kind == tg::kNodeKindControllerService;
  const bool query = telegram.IsId(kControllerQueryId) &&
                     (kind == tg::kNodeKindControllerService || kind == kQueryAnswererKind);
  if (!report && !query) return false;
  std::lock_guard guard(viewLock_);
  const std::string& configured = view_.configuredAddress;
  if (!configured.empty() && telegram.GetSourceName() == configured) return true;
  // While the configured address is still an "@" host name, the reply may carry another sender
  // text, so the source address is accepted as well once one is known.
  return !configured.empty() && configured.front() == '@' && !view_.controllerAddress.empty() &&
         telegram.GetSourceAddress() == view_.controllerAddress;
}

// ---- the controller's real address

bool CHx5mSeqUmmUmcMember::IsFromController(const std::string& source, std::uint32_t sourcePort,
                                            const std::vector<std::string>& addresses,
                                            std::uint16_t knownPort) {
  // An empty address list matches nothing, so a request from a controller whose addresses are
  // unknown is dropped.
  if (std::find(addresses.begin(), addresses.end(), source) == addresses.end()) return false;
  return knownPort == 0 || sourcePort == knownPort;
}

// The learned address takes precedence over the configured one. For an "@" name the resolved list
// is kept in resolved_ and looked up again only when it is empty; the other names are resolved on
// each call.
std::vector<std::string> CHx5mSeqUmmUmcMember::ControllerAddresses() {
  if (!controllerAddress_.empty()) return AddressesOf(controllerAddress_, services_.resolve);
  if (IsAtSign()) {
    if (resolved_.empty()) ResolveHost();
    return resolved_;
  }
  if (IsNamed()) return AddressesOf(configuredAddress_, services_.resolve);
  return {};
}

bool CHx5mSeqUmmUmcMember::ExecuteRequest(CHx5mTelegram& telegram) {
  if (IsControllerTelegram(telegram.GetId()) &&
      !IsFromController(telegram.GetSourceAddress(), telegram.GetSourcePort(), ControllerAddresses(), port_)) {
    // Not answered: a reply would go to whoever forged it.
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "not from its controller",
                         "Member: telegram %u from %s:%u names controller %d (%s) but does not come from it; "
                         "dropped",
                         static_cast<unsigned>(telegram.GetId()), telegram.GetSourceAddress().c_str(),
                         static_cast<unsigned>(telegram.GetSourcePort()), index_ + 1,
                         telegram.GetSourceName().c_str());
    return false;
  }
  return CHx5mSeqBase::ExecuteRequest(telegram);
}

// ---- step 1025: find the controller

void CHx5mSeqUmmUmcMember::OnFindStep() {
  // Refreshed at each find step, so the identity follows a change of the configured IP address.
  if (IsIdentifiedByIpAddress()) identity_ = GetConfiguredIpAddress();

  // Neither identity nor port is known here, or the controller is given as an "@" host name:
  // queries go out until a reply 230 supplies what is missing.
  if (IsAtSign() || (IsNamed() && identity_.empty() && port_ == 0)) {
    reportCounter_ = 0;
    if (IsAtSign() && resolved_.empty()) {
      hostName_ = configuredAddress_.substr(1);
      // Nothing can be asked without an address; the next tick posts this step again and so
      // repeats the lookup.
      if (!ResolveHost()) return;
    }
    if (resolved_.size() > 1) RestartPeriodic(kRetryPeriod, 0, kRetryPeriod);
    if (searchCounter_ >= kSearchTries) {
      ProbePorts(Query::kSearch);
      return;
    }
    if (IsAtSign()) {
      // One address is asked per step, and a try counts only after the last one had its turn: with
      // two addresses, kSearchTries is reached after six steps.
      SendQuery(resolved_[resolvedIndex_], probePort_);
      if (++resolvedIndex_ >= resolved_.size()) {
        resolvedIndex_ = 0;
        ++searchCounter_;
      }
    } else {
      SendQuery(controllerAddress_.empty() ? configuredAddress_ : controllerAddress_, probePort_);
      ++searchCounter_;
    }
    return;
  }

  if (IsNamed() && !identity_.empty()) {
    // From here on both address fields hold the same text, with a learned address winning over the
    // configured one.
    if (controllerAddress_.empty()) controllerAddress_ = configuredAddress_;
    configuredAddress_ = controllerAddress_;
    if (port_ != 0) {
      GoToStep(kReportStep);
      return;
    }
    // The identity is known and only the port is missing, so reports are sent instead of queries;
    // OnReply035 takes the port from the answer.
    reportCounter_ = 0;
    if (searchCounter_ < kSearchTries) {
      SendReport(controllerAddress_, probePort_);
      ++searchCounter_;
    } else {
      ProbePorts(Query::kStatus);
    }
    return;
  }

  // A controller known by its identity (or named, without identity, with a
  // port): ask who it is.
  if (blankAddressCounter_ > 2 && !controllerAddress_.empty()) ForgetControllerAddress();
  // The first three asks keep a known address. The counter is not reset, so from the fourth ask on
  // a known address is dropped before the query goes out.
  ++blankAddressCounter_;
  SendQuery(controllerAddress_, port_ != 0 ? port_ : kFirstProbePort);
}

// Starts again at the first address. The event for an unresolvable name is posted once per run of
// failures, since a success clears its flag, while the lost event shares searchEventPosted_ with
// ProbePorts and is posted once in the life of the object.
bool CHx5mSeqUmmUmcMember::ResolveHost() {
  resolved_ = services_.resolve(hostName_);
  resolvedIndex_ = 0;
  if (!resolved_.empty()) {
    unresolvableReported_ = false;
    return true;
  }
  if (!unresolvableReported_) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Member: the host name %s of controller %d does not resolve",
                  hostName_.c_str(), index_ + 1);
    PostEvent(kEventUnresolvable);
    unresolvableReported_ = true;
  }
  if (!searchEventPosted_) {
    PostEvent(kEventLost);
    searchEventPosted_ = true;
  }
  return false;
}

// Sends to one batch of ports per call and remembers in probePort_ where the next batch starts.
void CHx5mSeqUmmUmcMember::ProbePorts(Query kind) {
  const std::uint16_t passStart = probePort_;
  // A divisor of 1 gives 101 ports per pass, a divisor of 4 gives 26, so a larger preferred count
  // makes the passes smaller.
  const int count = 100 / portScanDivisor_ + 1;
  for (int i = 0; i < count; ++i) {
    // Past the last port the search starts over, with the kSearchTries rounds at the first port
    // before the next walk.
    if (probePort_ > kLastProbePort) {
      probePort_ = kFirstProbePort;
      searchCounter_ = 0;
      return;
    }
    std::string address = controllerAddress_.empty() ? configuredAddress_ : controllerAddress_;
    if (IsAtSign() && !resolved_.empty()) address = resolved_[resolvedIndex_];
    if (kind == Query::kSearch) {
      SendQuery(address, probePort_);
    } else {
      SendReport(address, probePort_);
    }
    // The comparison uses the port just probed, then moves on. The event is posted when the walk
    // has passed kSearchEventPort without the search having ended.
    if (probePort_++ == kSearchEventPort && !searchEventPosted_) {
      PostEvent(kEventLost);
      searchEventPosted_ = true;
    }
  }
  if (IsAtSign() && !resolved_.empty()) {
    // Every resolved address gets the same ports before the search goes on.
    if (++resolvedIndex_ < resolved_.size()) {
      // With two addresses and 26 ports per pass, the first gets 3069 to 3094, then the second
      // gets the same ports, and only then does the walk go on at 3095.
      probePort_ = passStart;
    } else {
      // An emptied list makes the next find step resolve the name again, so a changed address is
      // noticed during a long search.
      resolved_.clear();
      resolvedIndex_ = 0;
    }
  }
}

// ---- step 1026: report

void CHx5mSeqUmmUmcMember::OnReportStep() {
  // A report needs an address and an identity, and no query may be open; otherwise the query is
  // sent again.
  const bool addressed = IsNamed() || !controllerAddress_.empty();
  if (addressed && !identity_.empty() && !queryOutstanding_) {
    // A lost controller known by its host name may have moved to another address, so the name is
    // looked up again and the first address found is taken if it differs.
    if (naming_ == hx5m::kNamedByHostName && lost_ == 1 && !alternativeHost_.empty()) {
      const std::vector<std::string> found = services_.resolve(alternativeHost_);
      if (!found.empty() && found.front() != controllerAddress_) {
        controllerAddress_ = found.front();
        if (CHx5mConfigData* config = hx5m::GetConfigData()) config->SetManagerAddress(index_, controllerAddress_);
        PostToControl(hx5m::kConfigChangedMessage);
        // Has to follow the new address, because WantsRequest and WantsReply compare the sender
        // text with it.
        configuredAddress_ = controllerAddress_;
        PostKey(kAddressKey, configuredAddress_);
      }
    }
    SendReport(controllerAddress_.empty() ? configuredAddress_ : controllerAddress_, port_);
  } else {
    SendQuery(controllerAddress_, port_ != 0 ? port_ : probePort_);
  }
  // The next tick then counts only what arrived after this report.
  reportCounter_ = 0;
}

void CHx5mSeqUmmUmcMember::OnResumeMessage() {
  // Restarts the timer that kSuspend stopped.
  SetPeriod(kFirstPeriod);
  if ((IsNamed() || IsAtSign()) && port_ == 0) {
    PostCurrentStep(0, 0);
  } else {
    OnReportStep();
  }
}

// ---- replies

bool CHx5mSeqUmmUmcMember::OnReply035(CHx5mTelegram& telegram) {
  const std::vector<std::string> addresses = ControllerAddresses();
  // The port is left out of the check, since this reply may be the one that supplies it.
  if (!addresses.empty() && !IsFromController(telegram.GetSourceAddress(), 0, addresses, 0)) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "report reply not from its controller",
                         "Member: a status-report reply from %s:%u is not from controller %d; dropped",
                         telegram.GetSourceAddress().c_str(), static_cast<unsigned>(telegram.GetSourcePort()),
                         index_ + 1);
    return true;
  }
  NoteRefusal(telegram);
  if (port_ != 0) {
    // One report normally brings one such answer, and OnPeriodic asks for two, so the UPS records
    // have to make up the rest. A controller that only answers the reports therefore still ends up
    // counted as lost.
    ++reportCounter_;
    return true;
  }
  port_ = static_cast<std::uint16_t>(telegram.GetSourcePort());
  SetPeriod(kSteadyPeriod);
  silenceCounter_ = 0;
  if (CHx5mConfigData* config = hx5m::GetConfigData()) config->SetManagerPort(index_, port_);
  PostToControl(hx5m::kConfigChangedMessage);
  PostKey(kPortKey, std::to_string(port_));
  // The step is set but not posted: the report was just answered, and the next tick goes on to the
  // report step.
  SetCurrentStep(FindStep(kIdleStep));
  return true;
}

bool CHx5mSeqUmmUmcMember::OnReply230(CHx5mTelegram& telegram) {
  // Only the first answer is taken; later ones, from further probed ports or addresses, change
  // nothing.
  if (!queryOutstanding_) return true;
  const std::vector<std::string> addresses = ControllerAddresses();
  // Without a known address there is nothing to compare with, and the reply itself supplies it.
  if (!addresses.empty() && !IsFromController(telegram.GetSourceAddress(), 0, addresses, 0)) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "query reply not from its controller",
                         "Member: a controller-query reply from %s:%u is not from controller %d; dropped",
                         telegram.GetSourceAddress().c_str(), static_cast<unsigned>(telegram.GetSourcePort()),
                         index_ + 1);
    return true;
  }
  queryOutstanding_ = false;
  controllerAddress_ = telegram.GetSourceAddress();
  port_ = static_cast<std::uint16_t>(telegram.GetSourcePort());
  StoreAddressAndPort();
  PostKey(kPortKey, std::to_string(port_));
  if (identity_.empty()) {
    identity_ = telegram.GetPayloadText(kQueryIdentityField, kQueryTextSize);
    PostKey(kIdentityKey, identity_);
  }
  if (IsAtSign()) {
    // The "@" name gives way to the controller's own sender text, so the controller counts as
    // named from now on, unless that text is blank or starts with "@". The host name is kept under
    // its own key.
    configuredAddress_ = telegram.GetSenderText();
    PostKey(kAddressKey, configuredAddress_);
    PostKey(kHostKey, hostName_);
  }
  const std::string group = telegram.GetPayloadText(kQueryGroupField, kQueryTextSize);
  if (group != groupName_) {
    groupName_ = group;
    if (naming_ == hx5m::kNamedByGroup) PostKey(kGroupKey, groupName_);
  }
  // A counter above zero was raised by OnPeriodic, which then went to the report step itself, so
  // only the report is still due.
  if (silenceCounter_ < 1) {
    GoToStep(kReportStep);
  } else {
    SendReport(controllerAddress_, port_);
    reportCounter_ = 0;
  }
  return true;
}

// A controller with a full device table refuses the member and says so
// in its answer; the member tells it when the refusals start and once an
// hour while they go on, and no more once the controller takes it.
void CHx5mSeqUmmUmcMember::NoteRefusal(const CHx5mTelegram& telegram) {
  const bool tableFull = telegram.GetResult() == kRefused &&
                         telegram.GetPayloadText(hx5m::kReportRefusalField, hx5m::kReportRefusalSize) ==
                             hx5m::kDeviceTableFullRefusal;
  if (!tableFull) {
    // Only result 0 ends the refusal here; any other result leaves the flag as it was.
    if (telegram.GetResult() == 0) refusedForFullTable_ = false;
    return;
  }
  const std::uint32_t now = hx5::GetTickCount();
  // The unsigned difference stays right when the tick count wraps: logged at 0xFFFFFF00 and now at
  // 0x100 gives 512 ms.
  if (refusedForFullTable_ && now - refusalLoggedAt_ < kRefusalLogIntervalMs) return;
  refusedForFullTable_ = true;
  refusalLoggedAt_ = now;
  hx5::DiagLogf(hx5::Severity::kWarning,
                "Member: controller %d (%s) refused this member: its device table is full (%d devices with the "
                "controller)",
                index_ + 1, telegram.GetSourceAddress().c_str(), CLoadObject::kMaxDevices);
}

// ---- the report period

void CHx5mSeqUmmUmcMember::OnPeriodic(int /*value*/) {
  // Still searching: the current step is repeated and no silence is counted.
  if (((IsNamed() || IsAtSign()) && port_ == 0) || (IsUnnamed() && identity_.empty())) {
    PostCurrentStep(0, 0);
    return;
  }
  // Two or more signs of life since the last report, answers or UPS records, make the period a
  // good one.
  if (reportCounter_ >= 2) {
    silenceCounter_ = 0;
    // The first good period only lengthens the timer and sends no report. The counter keeps its
    // value, so the tick 25 seconds later normally finds it good again, goes to 30 seconds and
    // reports.
    if (reportPeriod_ == kFirstPeriod) {
      SetPeriod(kTalkingPeriod);
      return;
    }
    SetPeriod(kSteadyPeriod);
  } else {
    SetPeriod(kFirstPeriod);
    // The counter stands still once the controller is lost, so the event and the log record are
    // written once per loss.
    if (lost_ != 1 && silenceCounter_++ > kQuietPeriodsBeforeLost) {
      hx5::DiagLogf(hx5::Severity::kWarning, "Member: controller %d (%s) %s; counted as lost", index_ + 1,
                    controllerAddress_.c_str(),
                    refusedForFullTable_ ? "refuses this member for its full device table" : "is silent");
      MarkLost(kEventLost, hx5::iiflog::kEventCommError, kModeLost);
    }
    // An unnamed controller may have changed its address, so the address is dropped at the second
    // quiet period in a row, or when the controller is lost. The report step then sends a query
    // instead of a report.
    if (IsUnnamed() && ((lost_ != 1 && silenceCounter_ > 1) || (lost_ == 1 && !controllerAddress_.empty()))) {
      ForgetControllerAddress();
    }
  }
  GoToStep(kReportStep);
}

// ---- what the controller sends

bool CHx5mSeqUmmUmcMember::OnRequest141(CHx5mTelegram& telegram) {
  ++reportCounter_;
  refusedForFullTable_ = false;
  // Only a controller that was counted as lost gives the event and log record for its return; the
  // starting value 0xFFFF just becomes 0 below.
  if (lost_ == 1) {
    PostEvent(kEventBack);
    lost_ = 0;
    silenceCounter_ = 0;
    WriteLog(hx5::iiflog::kEventCommRestored);
    SegmentStateC lock;
    hx5m::SetSegmentMode(index_, kModeConnected);
  } else if (lost_ != 0) {
    lost_ = 0;  // heard from for the first time
  }

  const std::uint8_t* record = telegram.Payload();
  const bool whole = std::memcmp(record + kSupportedBitmapField, alarmImage_.data(), kSupportedBitmapSize) != 0;
  hx5m::UpsUnitRecord current;
  if (services_.records) {
    services_.records->StoreRemoteUpsRecord(record, hx5m::kUpsRecordSize, index_, whole);
    if (whole) services_.records->DetectUpsAlarmChanges(index_);
    services_.records->DetectUpsStatusChanges(index_);
    current = services_.records->CopyCurrent(index_);
  } else {
    // Without record tables the alarm tests below work on the telegram's own record.
    std::memcpy(current.Bytes(), record, hx5m::kUpsRecordSize);
  }
  int upsState = 0;
  // 0 means no segment alarm, 1 a segment alarm, 2 a segment alarm together with alarm 56. Alarm
  // 56 alone leaves 0.
  if (hx5m::TestSegmentAlarms(current)) upsState = hx5m::TestAlarm56(current) ? 2 : 1;
  {
    SegmentStateC lock;
    hx5m::SetSegmentPowerState(index_, record[hx5m::kUpsCarriedOverOffset] != 0);
    hx5m::SetSegmentUpsState(index_, upsState);
    hx5m::SetSegmentWatch(index_, 0);
  }
  return true;
}

bool CHx5mSeqUmmUmcMember::OnRequest181(CHx5mTelegram& telegram) {
  CLoadObject* devices = hx5m::GetLoadObject();
  CSegmentData* segments = hx5m::GetSegmentData();
  if (devices == nullptr || segments == nullptr) return telegram.PrepareReply(kNotServed);
  // With an own timing the record in the telegram is not used, so its count does not matter.
  if (!ownTimingFlag_ && telegram.GetPayloadU16(kTimingCountField) < 1) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "timing without record",
                         "Member: shutdown timing from %s carries no timing record; refused",
                         telegram.GetSourceAddress().c_str());
    return telegram.PrepareReply(kRefused);
  }
  const std::uint8_t* payload = telegram.Payload();
  {
    CHx5mGroupData* group = hx5m::GetGroupData();
    // Timing and segment fields change under one hold of the group lock, so that others who take
    // it do not see a mixture of old and new. The lock is released before the messages go out.
    std::unique_lock<hx5::CriticalSection> hold;
    if (group != nullptr) hold = std::unique_lock(group->GroupLock());
    std::uint8_t* timing = devices->GetDeviceTiming(index_);
    if (timing != nullptr) {
      // The member's own timing, when set, takes precedence over the controller's; the segment
      // fields below come from the telegram in both cases.
      std::memcpy(timing, ownTimingFlag_ ? ownTiming_.data() : payload + kTimingRecordField, CLoadObject::kTimingSize);
    }
    std::uint8_t* block = segments->Data();
    const auto i = static_cast<std::size_t>(index_);
    block[CSegmentData::kSwitchableOffset + i] = payload[kTimingSwitchableField];
    fields::WriteU16(block, CSegmentData::kScheduledStateOffset + 2 * i, fields::ReadU16(payload, kTimingScheduledField));
    block[CSegmentData::kPowerFailModeOffset + i] = payload[kTimingModeField];
    fields::WriteU16(block, CSegmentData::kPowerFailDelayOffset + 2 * i, fields::ReadU16(payload, kTimingDelayField));
  }
  PostToControl(hx5m::kSegmentChangedMessage, 1);
  services_.broadcast(kTimingsChanged);
  return true;
}

bool CHx5mSeqUmmUmcMember::OnRequest127(CHx5mTelegram& /*telegram*/) {
  // A repeated 127 does nothing once the controller is counted as lost, so the event and the log
  // record appear once.
  if (lost_ != 1) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Member: controller %d (%s) ended its monitoring", index_ + 1,
                  controllerAddress_.c_str());
    MarkLost(kEventEnded, hx5::iiflog::kEventPeerEnded, kModeEnded);
    // The timer is changed without SetPeriod, so reportPeriod_ keeps its old value until the next
    // tick sets it.
    RestartPeriodic(kRetryPeriod, 0, kRetryPeriod);
    reportCounter_ = 0;
  }
  return true;
}

// ---- helpers

void CHx5mSeqUmmUmcMember::SendQuery(const std::string& address, std::uint16_t port) {
  auto telegram = CHx5mTelegramOfId::Create(kControllerQueryId);
  if (!telegram) return;
  telegram->AddressToController(address, port, configuredAddress_, identity_);
  telegram->Build();
  // Opens the way for one reply 230, and makes the report step repeat the query until that reply
  // is taken.
  queryOutstanding_ = true;
  SendTelegram(std::move(telegram), /*waitForReply=*/false, /*immediate=*/false);
}

void CHx5mSeqUmmUmcMember::SendReport(const std::string& address, std::uint16_t port) {
  auto telegram = CHx5mTelegramOfId::Create(kMemberReportId);
  if (!telegram) return;
  telegram->AddressToController(address, port, configuredAddress_, identity_);
  telegram->Build();
  SendTelegram(std::move(telegram), /*waitForReply=*/false, /*immediate=*/false);
}

// OnPeriodic decides by reportPeriod_, so the field and the timer are changed together.
void CHx5mSeqUmmUmcMember::SetPeriod(int seconds) {
  reportPeriod_ = seconds;
  RestartPeriodic(seconds, 0, seconds);
}

void CHx5mSeqUmmUmcMember::GoToStep(std::uint32_t step) {
  // The step is set first because PostCurrentStep posts whichever step is current.
  SetCurrentStep(FindStep(step));
  PostCurrentStep(0, 0);
}

// Clears the stored address too, but keeps port_, so the next query still goes to the known port.
void CHx5mSeqUmmUmcMember::ForgetControllerAddress() {
  controllerAddress_.clear();
  if (CHx5mConfigData* config = hx5m::GetConfigData()) config->SetManagerAddress(index_, "");
  PostToControl(hx5m::kConfigChangedMessage);
}

void CHx5mSeqUmmUmcMember::StoreAddressAndPort() {
  if (CHx5mConfigData* config = hx5m::GetConfigData()) {
    config->SetManagerAddress(index_, controllerAddress_);
    config->SetManagerPort(index_, port_);
  }
  PostToControl(hx5m::kConfigChangedMessage);
}

// The segment lock is taken last and covers only the mode, so posting the event and writing the
// log do not hold up other users of the segment state.
void CHx5mSeqUmmUmcMember::MarkLost(std::uint16_t event, unsigned char logEvent, int segmentMode) {
  PostEvent(event);
  lost_ = 1;
  WriteLog(logEvent);
  SegmentStateC lock;
  hx5m::SetSegmentMode(index_, segmentMode);
}

void CHx5mSeqUmmUmcMember::PostEvent(std::uint16_t code) {
  services_.postToControl(CHx5mEventRecord::kMessage, 0, index_, std::make_unique<CHx5mEventRecord>(code, 0, 0, 0));
}

void CHx5mSeqUmmUmcMember::PostKey(std::uint32_t message, const std::string& text) {
  services_.postToControl(message, 0, index_, std::make_unique<std::string>(text));
}

void CHx5mSeqUmmUmcMember::PostToControl(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  services_.postToControl(message, wParam, lParam, {});
}

void CHx5mSeqUmmUmcMember::WriteLog(unsigned char event) {
  services_.writeLog(event, controllerAddress_, configuredAddress_);
}

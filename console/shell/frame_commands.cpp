/*
 * Holds the frame's own conversation with the service: codes wait in the channel's queues, the
 * Fill methods turn one at a time into a telegram, and FrameRequestDone acts on the outcome and
 * queues the next. A fetch runs from the start notice or a change notice through group, segment
 * and device records to the sequence end. Records gather in receive_ and reach live_ only at that
 * end, while a state echo writes live_ directly. The awaited code ties a reply to the telegram
 * last built, and the channel's block flags hold the own queue back, except for the end notice.
 */
#include "console/shell/frame_commands.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "common/telegram_header.h"
#include "console/dialogs/alert_messages.h"
#include "console/dialogs/captions.h"
#include "console/wire/event_alert.h"
#include "console/wire/management_records.h"
#include "console/wire/session_telegrams.h"
#include "console/wire/telegram_ids.h"
#include "platform/diag_log.h"
#include "platform/wipe.h"

namespace hx5console {

namespace {

namespace tg = hx5::telegram;
namespace ids = wire;
using Packet = std::span<const std::uint8_t>;

constexpr int kNone = 0xFFFF;
constexpr char kServiceName[] = "ZEDude";

// A packet too short for the field reads as 0, and a missing payload as empty, so the handlers
// need no length checks of their own.
std::uint8_t IdOf(Packet packet) { return packet.size() > tg::kIdOffset ? packet[tg::kIdOffset] : 0; }
std::uint8_t StatusOf(Packet packet) { return packet.size() > tg::kResultOffset ? packet[tg::kResultOffset] : 0; }
Packet PayloadOf(Packet packet) {
  return packet.size() > tg::kPayloadOffset ? packet.subspan(tg::kPayloadOffset) : Packet{};
}

// tm counts years from 1900 and months from 0. The blanks at both ends set the time off from the
// names that follow in the log line.
std::string LocalTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, " %04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

CFrameCommands::CFrameCommands(CMngData& live, IFrameView& view, channel::IProgressView& progress)
    : live_(live), view_(view), progress_(progress) {}

CFrameCommands::~CFrameCommands() {
  // Both access codes are overwritten before their memory is given back.
  hx5::WipeString(sentCode_);
  hx5::WipeString(keptCode_);
}

void CFrameCommands::Start() { QueueOwn(ids::kStartNotice); }

// The flags are cleared before the code is queued, because FillOwnRequest drops a code it meets
// while blocked. The access code stays in sentCode_ until the reply decides whether it is kept.
void CFrameCommands::Authenticate(const std::string& accessCode) {
  channel_->SetBlockAll(false);
  channel_->SetRequestBlocking(false);
  channel_->SetCancelPending(false);
  hx5::WipeString(sentCode_);
  sentCode_ = accessCode;
  QueueOwn(ids::kAuthenticate);
}

// Starts over with the start notice. A kept access code is not sent at once: the flag makes
// OnSequenceEnd send it when the fetch is complete.
void CFrameCommands::Reconnect() {
  sequence_ = Sequence::kRunning;
  channel_->SetBlockAll(false);
  channel_->SetRequestBlocking(false);
  channel_->SetCancelPending(false);
  // The service forgets a console's code with its start-up notice.
  reauthenticate_ = !keptCode_.empty();
  QueueOwn(ids::kStartNotice);
}

void CFrameCommands::End() { QueueOwn(ids::kEndNotice); }

void CFrameCommands::QueueOwn(int code) { channel_->QueueOwnCode(code); }

void CFrameCommands::ChangeNoticeMissing() {
  hx5::DiagLog(hx5::Severity::kWarning, "Console: the service did not announce the changed configuration");
  // Nothing goes out until the operator reconnects.
  channel_->SetBlockAll(true);
  view_.MissingChangeNotice();
}

// ---- building

void CFrameCommands::Build(channel::SendRequest& request, std::uint8_t id, std::uint8_t status, Packet payload,
                           const Settings& settings, bool recordWords) {
  std::uint8_t* packet = request.packet.data();
  // Stamped first, so that the status and id written next stand whatever the stamp put there.
  channel_->StampHeader(packet);
  packet[tg::kResultOffset] = status;
  packet[tg::kIdOffset] = id;
  // recordCount_ must be at least 1 here: 3 records give a last index of 2, but 0 would wrap to
  // 65535.
  if (recordWords) {
    wire::WriteRecordRequestWords(packet, {.counter = recordSetCounter_,
                                           .start = 0,
                                           .lastIndex = static_cast<std::uint16_t>(recordCount_ - 1),
                                           .index = static_cast<std::uint16_t>(recordIndex_)});
  }
  // A payload that is too long is cut, and the length field and the datagram length both follow
  // the cut size.
  const std::size_t size = std::min(payload.size(), tg::kMaxPayload);
  tg::WriteU16(packet, tg::kPayloadLengthOffset, static_cast<std::uint16_t>(size));
  std::copy_n(payload.begin(), size, packet + tg::kPayloadOffset);
  request.length = static_cast<int>(tg::kHeaderSize + size);
  request.showProgress = settings.showProgress;
  request.progressTotal = settings.progressTotal;
  request.timeoutSec = settings.timeoutSec;
  request.retries = settings.retries;
  // Without a text of its own the telegram leaves the request's text as it was.
  if (!settings.statusText.empty()) request.statusText = settings.statusText;
}

// Takes one acknowledgement per call. It looks at no block flag and sets no awaited code, so
// alerts and echoes are answered while the frame's own telegrams are held back, and a reply still
// expected is not forgotten.
bool CFrameCommands::FillPriorityRequest(channel::SendRequest& request) {
  auto& codes = channel_->PriorityCodes();
  if (codes.empty()) return false;
  const int code = codes.front();
  codes.pop_front();
  switch (code) {
    case ids::kEventAlert:
      Build(request, ids::kEventAlert, 0, {}, {0, 0, 0, 0, {}});
      return true;
    case ids::kStateEcho:
      // The block goes back as it came.
      Build(request, ids::kStateEcho, 0, echo_, {0, 0, 0, 0, {}});
      return true;
    default:
      return false;
  }
}

// Builds the telegram for one queued code per call; false means there is nothing to send.
// Telegrams that reach the end of the switch leave their code as the awaited one, which
// AcceptOwnReply compares with the reply.
bool CFrameCommands::FillOwnRequest(channel::SendRequest& request) {
  auto& codes = channel_->OwnCodes();
  if (codes.empty()) return false;
  const int code = codes.front();
  codes.pop_front();
  if (code < 0) return false;
  // The code has already left the queue, so one met while blocked is lost and must be queued again
  // after the block is lifted.
  if ((channel_->BlockAll() || channel_->RequestBlocking()) && code != ids::kEndNotice) return false;

  const std::string& localText = channel_->addresses().localText;
  const std::uint16_t localPort = channel_->addresses().localPort;
  const int recordTotal = -1;  // the bar keeps the range the start-up notice gave it
  switch (code) {
    case ids::kStartNotice: {
      // Counted anew for each connection, so that the first such notice after a reconnect is shown
      // again.
      monitorEndedNotices_ = 0;
      sequence_ = Sequence::kRunning;
      const wire::Payload payload = wire::EncodeStartNotice(localText, localPort);
      Build(request, ids::kStartNotice, tg::kRequest, payload, {1, 7, 5, 4, "起動通知を行っています。"});
      break;
    }
    case ids::kGroupRecord:
      // A bar that is already running keeps its range; without one, this request brings a total of
      // 6.
      Build(request, ids::kGroupRecord, tg::kRequest, {},
            {1, progress_.IsRunning() ? recordTotal : 6, 5, 4, "UPSｸﾞﾙｰﾌﾟ管理情報取得中..."}, true);
      break;
    case ids::kSegmentCount: {
      const wire::Payload payload = wire::EncodeCountRequest(wire::kSegmentCountKind);
      Build(request, ids::kSegmentCount, tg::kRequest, payload, {1, recordTotal, 5, 4, "負荷ｾｸﾞﾒﾝﾄ管理情報ﾚｺｰﾄﾞ数取得中..."});
      break;
    }
    case ids::kSegmentRecord:
      Build(request, ids::kSegmentRecord, tg::kRequest, {}, {1, recordTotal, 5, 4, "負荷ｾｸﾞﾒﾝﾄ管理情報取得中..."}, true);
      break;
    case ids::kDeviceCount: {
      const wire::Payload payload = wire::EncodeCountRequest(wire::kDeviceCountKind);
      Build(request, ids::kDeviceCount, tg::kRequest, payload, {1, recordTotal, 5, 4, "接続機器管理情報ﾚｺｰﾄﾞ数取得中.."});
      break;
    }
    case ids::kDeviceRecord:
      Build(request, ids::kDeviceRecord, tg::kRequest, {}, {1, recordTotal, 5, 4, "接続機器管理情報取得中..."}, true);
      break;
    case ids::kSequenceEnd: {
      // The operator's cancel during the fetch ends it with this 113.
      if (channel_->CancelAsked() && sequence_ == Sequence::kRunning) sequence_ = Sequence::kCancelled;
      const bool cancelled = sequence_ == Sequence::kCancelled;
      const wire::Payload payload = wire::EncodeSequenceEnd(cancelled);
      Build(request, ids::kSequenceEnd, tg::kRequest, payload,
            {1, recordTotal, 5, 4, cancelled ? "ｷｬﾝｾﾙ通知送信中..." : "ｼｰｹﾝｽ完了通知待ち..."});
      break;
    }
    case ids::kAuthenticate: {
      // sentCode_ is not wiped after this: the reply handler still needs it to fill keptCode_.
      const wire::Payload payload = wire::EncodeAuthenticate(wire::ScrambledCodeField(sentCode_));
      Build(request, ids::kAuthenticate, tg::kRequest, payload, {1, 1, 5, 4, "ｱｸｾｽｺｰﾄﾞの認証中..."});
      break;
    }
    case ids::kEndNotice: {
      // With everything blocked or a cancel pending, FrameRequestDone would turn the reply away
      // before it closes the window.
      channel_->SetBlockAll(false);
      channel_->SetRequestBlocking(false);
      channel_->SetCancelPending(false);
      channel_->SetExiting(true);
      hx5::DiagLog(hx5::Severity::kInfo, "Console: tells the service that it ends");
      const wire::Payload payload = wire::EncodeEndNotice(localText, localPort);
      Build(request, ids::kEndNotice, tg::kRequest, payload,
            {1, 3, 1, 3, std::string(console_caption::kProductName) + "終了中..."});
      break;
    }
    case ids::kConfigChanged:
      // The acknowledgement: nobody waits for it; the fetch starts again
      // from the group record.
      Build(request, ids::kConfigChanged, 0, {}, {1, recordTotal, 0, 0, "管理ﾃﾞｰﾀ変更通知取得中..."});
      recordIndex_ = 0;
      recordCount_ = 1;
      sequence_ = Sequence::kRunning;
      QueueOwn(ids::kGroupRecord);
      // Leaves before SetAwaitedCode, so the awaited code stays as it was until the group record
      // request sets its own.
      return true;
    case ids::kCancelNotice: {
      // Only the setting pages' tabs have something to cancel at the
      // service; elsewhere the exchange just stops here.
      if (const int kind = view_.CancelNoticeKind(); kind >= 0) {
        const wire::Payload payload = wire::EncodeCancelNotice(static_cast<wire::CancelledKind>(kind));
        Build(request, ids::kCancelNotice, tg::kRequest, payload, {1, 1, 5, 4, "ｷｬﾝｾﾙ通知送信中..."});
        break;
      }
      // The same steps OnCancelNoticeReply takes after the service's answer, done at once because
      // no telegram goes out; hence false.
      channel_->ClearWaitingPage();
      channel_->SetCancelPending(false);
      channel_->SetRequestBlocking(true);
      channel_->CloseProgress();
      channel_->PostPageDisable(pageOnScreen_);
      view_.CancelNotice(ids::kCancelNotice);
      return false;
    }
    default:
      return false;
  }
  // Set only after a telegram was really built; the branches that return early leave the previous
  // value.
  channel_->SetAwaitedCode(code);
  return true;
}

// ---- replies and notices

bool CFrameCommands::AcceptOwnReply(int error, Packet packet, int& result) {
  // The gate for replies to own telegrams. True means status 0 and the awaited id. On false,
  // result is 1 when the failure was reported to the view, and 0 when the packet is not an answer
  // to what was sent.
  if (error != channel::kCommOk) {
    // Reconnect, Authenticate and the end notice lift this block again.
    channel_->SetBlockAll(true);
    view_.CommError(error, packet);
    if (error == channel::kCommTimeout) channel_->ClearOwnQueue();
    result = 1;
    return false;
  }
  const std::uint8_t status = StatusOf(packet);
  // The service's own requests carry this value in the status field, so such a packet is no
  // answer.
  if (status == tg::kRequest) {
    result = 0;
    return false;
  }
  // Tested before the id, so a refusal is reported even if another code is awaited.
  if (status != 0) {
    view_.ReplyError(packet);
    result = 1;
    return false;
  }
  if (channel_->AwaitedCode() != IdOf(packet)) {
    result = 0;
    return false;
  }
  // Used up here: no one-byte id equals 0xFFFF, so a second copy of the same reply does not pass.
  channel_->SetAwaitedCode(kNone);
  return true;
}

bool CFrameCommands::FrameRequestDone(int error, channel::ReplyRecord* reply) {
  // Without a reply, after a timeout for instance, the id is taken from the request last sent, so
  // the failure still finds its case below.
  const Packet packet = reply ? reply->packet : channel_->LastRequest().Datagram();
  const std::uint8_t id = IdOf(packet);
  // While everything is blocked, only a timeout gets through.
  if (channel_->BlockAll() && error != channel::kCommTimeout) return false;
  if (channel_->RequestBlocking() && id != ids::kEndNotice && id != ids::kEventAlert && id != ids::kStateEcho) {
    return false;
  }
  if (!channel_->CancelPending()) {
    // The page on screen goes first, but its answer counts only if it also marked the reply as
    // handled; otherwise the frame goes on to its own cases.
    if (pageOnScreen_ && pageOnScreen_->RequestDone(error, reply) && reply && reply->handled) return true;
  } else {
    // With a cancel pending the page is not asked. What still passes is the cancel's own outcome,
    // plus alerts and echoes, which come from the service at any time.
    const bool goesOn = (id == ids::kSequenceEnd && sequence_ == Sequence::kCancelled) || id == ids::kEventAlert ||
                        id == ids::kStateEcho || id == ids::kCancelNotice;
    if (!goesOn) return false;
  }

  int result = 0;
  switch (id) {
    case ids::kStartNotice:
      if (channel_->AwaitedCode() != ids::kStartNotice) return false;
      if (!AcceptOwnReply(error, packet, result)) {
        if (error == channel::kCommOk && StatusOf(packet) != 0) channel_->CloseProgress();
        return result != 0;
      }
      dataLoaded_ = true;
      recordIndex_ = 0;
      recordCount_ = 1;
      // Emptied before the first record arrives, so nothing of the previous configuration is left
      // in slots the new one does not fill.
      ClearReceivedData();
      QueueOwn(ids::kGroupRecord);
      // Set to 0 here as in the other handlers that have just queued a follow-up telegram.
      if (reply) reply->finished = 0;
      return true;
    case ids::kGroupRecord:
    case ids::kSegmentRecord:
    case ids::kDeviceRecord:
      if (!AcceptOwnReply(error, packet, result)) return result != 0;
      return OnRecordReply(id, packet, reply);
    case ids::kSegmentCount:
    case ids::kDeviceCount:
      if (!AcceptOwnReply(error, packet, result)) return result != 0;
      return OnCountReply(id, packet, reply);
    case ids::kSequenceEnd:
      // A refusal needs more than AcceptOwnReply's report: the waiting page is dropped, requests
      // are blocked and the sequence goes idle.
      if (error == channel::kCommOk && StatusOf(packet) != 0 && StatusOf(packet) != tg::kRequest) {
        channel_->ClearWaitingPage();
        channel_->SetRequestBlocking(true);
        sequence_ = Sequence::kIdle;
        view_.ReplyError(packet);
        return true;
      }
      if (!AcceptOwnReply(error, packet, result)) return result != 0;
      return OnSequenceEnd(packet, reply);
    case ids::kAuthenticate: {
      if (channel_->AwaitedCode() != ids::kAuthenticate) return false;
      if (error != channel::kCommOk) {
        // Only the code in transit is dropped. keptCode_ stays, so a reconnect can still
        // authenticate with the last accepted one.
        hx5::WipeString(sentCode_);
        return AcceptOwnReply(error, packet, result) || result != 0;
      }
      channel_->SetAwaitedCode(kNone);
      const bool accepted = StatusOf(packet) == 0;
      // Only a code the service accepted is kept; a refusal forgets it.
      hx5::WipeString(keptCode_);
      if (accepted) keptCode_ = sentCode_;
      hx5::WipeString(sentCode_);
      view_.AccessResult(accepted);
      if (!accepted) view_.ReplyError(packet);
      authFailures_ = 0;
      return true;
    }
    case ids::kCancelNotice:
      return OnCancelNoticeReply(error, packet);
    case ids::kEndNotice:
      // Whatever became of it, the console goes.
      dataLoaded_ = false;
      view_.CloseMainWindow();
      return true;
    case ids::kEventAlert:
      return OnEventAlert(error, packet);
    case ids::kConfigChanged:
      return OnConfigChanged(error, packet, reply);
    case ids::kStateEcho:
      return OnStateEcho(error, packet);
    case ids::kMonitoringEnded:
      if (error != channel::kCommOk) return false;
      // Every kind of notice is counted, so only the first since the start notice can reach the
      // view, and only if it names the controller service.
      if (++monitorEndedNotices_ == 1 &&
          wire::DecodeMonitoringEndedKind(PayloadOf(packet)) == tg::kNodeKindControllerService) {
        view_.MonitoringEnded();
      }
      return true;
    default:
      return false;
  }
}

// Goes on to the next kind of record. The raised counter goes into every record request, so all
// records of one kind carry the same number.
void CFrameCommands::NextRecordKind(int nextCode) {
  QueueOwn(nextCode);
  ++recordSetCounter_;
  recordIndex_ = 0;
  recordCount_ = 1;
}

bool CFrameCommands::OnRecordReply(std::uint8_t id, Packet packet, channel::ReplyRecord* reply) {
  const Packet payload = PayloadOf(packet);
  bool stored = false;
  switch (id) {
    case ids::kGroupRecord: {
      const wire::Payload record = wire::DecodeRecord(payload, wire::kGroupRecordSize);
      // A group record names its own slot in its first two bytes, low byte first: 0x02 0x01 gives
      // 258. Segment and device records go by the index asked for.
      const int slot = record[0] | (record[1] << 8);
      stored = receive_.SetGroupRecord(record, slot);
      break;
    }
    case ids::kSegmentRecord:
      stored = receive_.SetSegmentRecord(wire::DecodeRecord(payload, wire::kSegmentRecordSize), recordIndex_);
      break;
    default:
      stored = receive_.SetDeviceRecord(wire::DecodeRecord(payload, wire::kDeviceRecordSize), recordIndex_);
      break;
  }
  // The fetch goes on without the record; stopping here would leave the remaining records unread.
  if (!stored) {
    hx5::DiagLogf(hx5::Severity::kError, "Console: record %d of telegram %u has no place in the mirror: left out",
                  recordIndex_, static_cast<unsigned>(id));
  }
  if (reply) reply->finished = 0;
  // With a count of 3 the indexes 0, 1 and 2 are requested; after the third reply the index is 3
  // and the next kind follows.
  if (++recordIndex_ < recordCount_) {
    QueueOwn(id);
    return true;
  }
  const int next = id == ids::kGroupRecord     ? ids::kSegmentCount
                   : id == ids::kSegmentRecord ? ids::kDeviceCount
                                               : ids::kSequenceEnd;
  NextRecordKind(next);
  return true;
}

bool CFrameCommands::OnCountReply(std::uint8_t id, Packet packet, channel::ReplyRecord* reply) {
  // Replaces the 1 set by NextRecordKind; Build takes the last index from it and OnRecordReply its
  // end.
  recordCount_ = wire::DecodeCount(PayloadOf(packet));

  recordIndex_ = 0;
  if (reply) reply->finished = 0;
  // Nothing to fetch of this kind, so the record request is skipped: no segments lead to the
  // device count, no devices to the sequence end.
  if (recordCount_ == 0) {
    if (progress_.IsRunning()) progress_.Step(0);
    recordCount_ = 1;
    QueueOwn(id == ids::kSegmentCount ? ids::kDeviceCount : ids::kSequenceEnd);
    return true;
  }
  QueueOwn(id == ids::kSegmentCount ? ids::kSegmentRecord : ids::kDeviceRecord);
  return true;
}

bool CFrameCommands::OnSequenceEnd(Packet packet, channel::ReplyRecord* reply) {
  channel_->SetCancelAsked(false);
  // A cancelled fetch leaves receive_ uncopied, so live_ gets no part of it.
  if (wire::DecodeSequenceCancelled(PayloadOf(packet))) {
    channel_->SetRequestBlocking(true);
    channel_->ClearWaitingPage();
    sequence_ = Sequence::kIdle;
    view_.CancelNotice(ids::kSequenceEnd);
    return true;
  }
  // Copied before the view is told, so that it reads the new configuration when it reloads.
  live_.CopyFrom(receive_);
  hx5::DiagLogf(hx5::Severity::kInfo, "Console: read the configuration of group %s",
                live_.GetGroupName(0).value_or("(none)").c_str());
  view_.ConfigReloaded(ids::kSequenceEnd);
  // Going idle afterwards keeps the log line about the opened connection to one per fetch.
  if (sequence_ != Sequence::kIdle) {
    const std::time_t now = std::time(nullptr);
    CNodeKey groupKey;
    groupKey.SetLevel(kLevelUpsGroup);
    NodeSummary group;
    live_.GetGroupSummary(group, groupKey);
    view_.AddLogLine(1, LocalTimeText(now) + group.name + "[" + kServiceName + "]との通信を開始しました");
    dataReceivedOnce_ = true;
    sequence_ = Sequence::kIdle;
  }
  // Waits for the end of the fetch so that the authentication does not cut into it; clearing the
  // flag makes it happen once per reconnect.
  if (reauthenticate_) {
    reauthenticate_ = false;
    hx5::WipeString(sentCode_);
    // Copied, not moved: the reply wipes both strings and refills keptCode_ from sentCode_.
    sentCode_ = keptCode_;
    QueueOwn(ids::kAuthenticate);
    if (reply) reply->finished = 0;
  }
  return true;
}

bool CFrameCommands::OnCancelNoticeReply(int error, Packet packet) {
  if (channel_->AwaitedCode() != ids::kCancelNotice) return false;
  // Done before the reply is judged, so the bar closes and requests stay blocked even if the
  // service refused the cancel.
  channel_->CloseProgress();
  channel_->SetRequestBlocking(true);
  int result = 0;
  if (!AcceptOwnReply(error, packet, result)) return result != 0;
  channel_->ClearWaitingPage();
  channel_->SetCancelPending(false);
  channel_->PostPageDisable(pageOnScreen_);
  view_.CancelNotice(ids::kCancelNotice);
  return true;
}

bool CFrameCommands::OnEventAlert(int error, Packet packet) {
  if (error != channel::kCommOk) {
    int result = 0;
    // Called only for what it does on an error: it blocks the channel and reports to the view.
    AcceptOwnReply(error, packet, result);
    return result != 0;
  }
  const wire::EventAlert alert = wire::DecodeEventAlert(PayloadOf(packet));
  int caution = alert.cautionLevel;
  // AlertText may replace caution, so the level is worked out only after this call.
  const std::string text = AlertText(alert, caution);
  std::string line = LocalTimeText(std::time(nullptr));
  if (const auto workgroup = live_.GetWorkgroupName(alert.workgroupIndex)) line += *workgroup + " ";
  if (alert.groupIndex != kNone) {
    if (const auto group = live_.GetGroupName(alert.groupIndex)) line += *group + " ";
  }
  line += text;
  int level = caution;
  // An alert without a group gets a range of levels of its own: 2, 3 and 4 become 6, 7 and 8, and
  // anything else becomes 5.
  if (alert.groupIndex == kNone) level = caution == 2 ? 6 : caution == 3 ? 7 : caution == 4 ? 8 : 5;
  view_.AddLogLine(level, line);
  view_.StopScreenSaver();
  channel_->QueueAcknowledgement(ids::kEventAlert);
  return true;
}

std::string CFrameCommands::AlertText(const wire::EventAlert& alert, int& cautionLevel) const {
  std::string text;
  // A level of 0 from the message lookup keeps the one the alert brought along.
  if (const int fileLevel = ReadAlertMsg(text, alert.alertNumber); fileLevel != 0) cautionLevel = fileLevel;
  // For these two numbers the variables are expanded with an empty controller name.
  const bool unnamed = alert.alertNumber == 222 || alert.alertNumber == 223;
  const std::string name = unnamed ? std::string() : live_.GetGroupControllerName(0).value_or(std::string());
  // Each variable is expanded in the text the previous one left, so their order in the alert
  // counts.
  for (const wire::AlertVariable& variable : alert.variables) ExpandAlertVariable(text, variable.type, variable.value, name);
  return text;
}

bool CFrameCommands::OnStateEcho(int error, Packet packet) {
  if (error != channel::kCommOk) {
    int result = 0;
    AcceptOwnReply(error, packet, result);
    return result != 0;
  }
  if (PayloadOf(packet).size() > kEchoBlockSize) {
    // Its answer would not fit the block it must carry back unchanged.
    hx5::DiagLogf(hx5::Severity::kError, "Console: a state echo of %zu bytes is longer than %zu: dropped",
                  PayloadOf(packet).size(), kEchoBlockSize);
    return true;
  }
  // Kept in a member because the acknowledgement is built later, in FillPriorityRequest, which
  // sends this block back.
  echo_ = wire::DecodeStateUpdate(PayloadOf(packet));
  // Goes straight into live_, past receive_, so a running fetch keeps its own data apart.
  live_.UnpackNodeTree(echo_);
  view_.ConfigReloaded(ids::kStateEcho);
  channel_->QueueAcknowledgement(ids::kStateEcho);
  return true;
}

bool CFrameCommands::OnConfigChanged(int error, Packet packet, channel::ReplyRecord* reply) {
  // Only a packet sent as a request is a change notice; false leaves anything else undealt with.
  if (error != channel::kCommOk || StatusOf(packet) != tg::kRequest) return false;
  const int awaited = channel_->AwaitedCode();
  // Starting over now would lose the reply still expected, so the notice is taken without a new
  // fetch.
  if (awaited != ids::kConfigChanged && awaited != kNone) return true;  // the frame's own reply comes first
  channel_->SetAwaitedCode(kNone);
  QueueOwn(ids::kConfigChanged);
  if (progress_.IsRunning()) {
    // A bar left from the exchange before starts over for the new fetch.
    progress_.SetRange(7);
    progress_.SetPosition(0);
  }
  ClearReceivedData();
  if (reply) reply->finished = 0;
  channel_->ProgressEnableCancel(true, true);
  return true;
}

void CFrameCommands::ClearReceivedData() {
  const CMngData empty;
  receive_.CopyFrom(empty);
  // live_ is emptied too, so an alert that arrives during the fetch may find no group name for its
  // log line.
  live_.CopyFrom(receive_);
}

}  // namespace hx5console

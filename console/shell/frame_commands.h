// The frame's own talk with its service, as a page of the request channel:
// the start-up notice (111), the fetch of the group, segment and device
// records into the receive copy (118-122, closed by 113), the access-code
// check (123), the acknowledgements of the service's notices (112, 142)
// and the end notice (128), and the state echo (143) merged into the live
// copy. What the operator sees of it goes to a view.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "console/channel/page.h"
#include "console/channel/progress_view.h"
#include "console/channel/request_channel.h"
#include "console/data/mng_data.h"
#include "console/wire/event_alert.h"
#include "console/wire/payload_fields.h"

namespace hx5console {

// The window side of the frame's commands.
class IFrameView {
 public:
  virtual ~IFrameView() = default;
  // The live copy changed (why: the telegram id that changed it).
  virtual void ConfigReloaded(int why) = 0;
  virtual void AddLogLine(int level, const std::string& text) = 0;
  virtual void AccessResult(bool accepted) = 0;
  // A communication error (2, 4, 5) or an error status of a reply.
  virtual void CommError(int error, std::span<const std::uint8_t> packet) = 0;
  virtual void ReplyError(std::span<const std::uint8_t> packet) = 0;
  // The fetch was cancelled (113) or a cancel notice answered (214).
  virtual void CancelNotice(int id) = 0;
  virtual void MonitoringEnded() = 0;
  // The end notice is over: the main window closes.
  virtual void CloseMainWindow() = 0;
  virtual void HideMainWindow() = 0;
  // The kind a cancel notice (214) names for the page on screen, or -1
  // where there is nothing to cancel at the service.
  virtual int CancelNoticeKind() const = 0;
  // An event alert came: the operator should see it.
  virtual void StopScreenSaver() = 0;
  // The service did not announce the changed configuration in time.
  virtual void MissingChangeNotice() = 0;
};

class CFrameCommands : public channel::IFrameRequests {
 public:
  enum class Sequence { kIdle = 0, kRunning = 1, kCancelled = 2 };

  // The state echo block's room: a longer echo is dropped.
  static constexpr std::size_t kEchoBlockSize = 4012;

  CFrameCommands(CMngData& live, IFrameView& view, channel::IProgressView& progress);
  ~CFrameCommands() override;
  void Attach(channel::CRequestChannel& channel) { channel_ = &channel; }

  // The first idle moment of the window: announce the console.
  void Start();
  // The operator's code: authenticate it (123). It is kept for the run
  // once the service accepted it.
  void Authenticate(const std::string& accessCode);
  // The code that passed the last check; empty when none did. Pages that
  // send a code send this one.
  const std::string& KeptAccessCode() const { return keptCode_; }
  // Fetch the configuration again (the reconnect): 111, the records, 113,
  // then the kept code once more, since the service forgets it with 111.
  void Reconnect();

  // The end notice; its outcome closes the main window.
  void End();

  // The page the window shows now (null: none); it hears first of what
  // nobody waited for. polling: its replies do not move the progress bar.
  void SetPageOnScreen(channel::IPage* page, bool polling = false) {
    pageOnScreen_ = page;
    pollingPageOnScreen_ = page != nullptr && polling;
  }

  bool DataLoaded() const { return dataLoaded_; }
  bool DataReceivedOnce() const { return dataReceivedOnce_; }
  // 0, 1 or 2: chooses the refusal's text.
  int AuthenticationFailures() const { return authFailures_; }
  void SetAuthenticationFailures(int count) { authFailures_ = count; }
  Sequence SequenceState() const { return sequence_; }
  const CMngData& ReceiveCopy() const { return receive_; }

  // channel::IFrameRequests
  bool FillPriorityRequest(channel::SendRequest& request) override;
  bool FillOwnRequest(channel::SendRequest& request) override;
  bool FrameRequestDone(int error, channel::ReplyRecord* reply) override;
  bool ManagementSequenceRunning() const override { return sequence_ != Sequence::kIdle; }
  channel::IPage* PageOnScreen() const override { return pageOnScreen_; }
  bool RepliesLeaveBarAlone() const override { return pollingPageOnScreen_; }
  void HideMainWindow() override { view_.HideMainWindow(); }
  void ChangeNoticeMissing() override;

 private:
  struct Settings {
    int showProgress, progressTotal, timeoutSec, retries;
    std::string statusText;
  };
  void Build(channel::SendRequest& request, std::uint8_t id, std::uint8_t status,
             std::span<const std::uint8_t> payload, const Settings& settings, bool recordWords = false);
  void QueueOwn(int code);
  // The reply rules shared by the frame's own codes: true when the reply
  // may be handled (status 0, the awaited id); else result holds the answer.
  bool AcceptOwnReply(int error, std::span<const std::uint8_t> packet, int& result);
  bool OnRecordReply(std::uint8_t id, std::span<const std::uint8_t> packet, channel::ReplyRecord* reply);
  bool OnCountReply(std::uint8_t id, std::span<const std::uint8_t> packet, channel::ReplyRecord* reply);
  bool OnSequenceEnd(std::span<const std::uint8_t> packet, channel::ReplyRecord* reply);
  bool OnCancelNoticeReply(int error, std::span<const std::uint8_t> packet);
  bool OnEventAlert(int error, std::span<const std::uint8_t> packet);
  bool OnStateEcho(int error, std::span<const std::uint8_t> packet);
  bool OnConfigChanged(int error, std::span<const std::uint8_t> packet, channel::ReplyRecord* reply);
  void ClearReceivedData();
  void NextRecordKind(int nextCode);
  // The text of an event alert's line after its time.
  std::string AlertText(const wire::EventAlert& alert, int& cautionLevel) const;

  channel::CRequestChannel* channel_ = nullptr;
  CMngData& live_;
  IFrameView& view_;
  channel::IProgressView& progress_;
  CMngData receive_;
  Sequence sequence_ = Sequence::kIdle;
  bool dataLoaded_ = false;
  bool dataReceivedOnce_ = false;
  int recordIndex_ = 0;
  int recordCount_ = 1;
  std::uint16_t recordSetCounter_ = 0;
  int monitorEndedNotices_ = 0;
  std::string sentCode_;  // the code of the 123 under way
  std::string keptCode_;  // the code the service accepted
  bool reauthenticate_ = false;  // a reconnect's fetch ends with the kept code
  int authFailures_ = 0;
  channel::IPage* pageOnScreen_ = nullptr;
  bool pollingPageOnScreen_ = false;
  wire::Payload echo_;  // the last state echo, answered as it came
};

}  // namespace hx5console

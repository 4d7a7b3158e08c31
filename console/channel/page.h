// What the channel asks of a page that talks to the service, and of the
// frame, which takes its turns like a page and hears what nobody took.
#pragma once

#include "console/channel/send_request.h"

namespace hx5console::channel {

class IPage {
 public:
  virtual ~IPage() = default;
  // Fill the next request of the page's own queue; false when there is
  // nothing to send.
  virtual bool FillRequest(SendRequest& request) = 0;
  // A request ended (error of CommError; reply null for a cancel or an
  // abort). true when the telegram was the page's.
  virtual bool RequestDone(int error, ReplyRecord* reply) = 0;
  // After a reported error or a cancel: controls off until the next start.
  virtual void DisableAfterError() = 0;
};

// The frame's side of the exchange; its handlers (its own command codes and
// its acknowledgements of service notices) live with the frame.
class IFrameRequests {
 public:
  virtual ~IFrameRequests() = default;
  // Fill the acknowledgement of the oldest code of the priority queue.
  virtual bool FillPriorityRequest(SendRequest& request) = 0;
  // Fill the request of the frame's own oldest code.
  virtual bool FillOwnRequest(SendRequest& request) = 0;
  // A request of the frame ended, or a datagram that no page took: the
  // frame offers it first to the page on screen.
  virtual bool FrameRequestDone(int error, ReplyRecord* reply) = 0;
  // The frame's management-data fetch runs: a cancel ends it with 113.
  virtual bool ManagementSequenceRunning() const = 0;
  // The page the tab view shows now; null when none.
  virtual IPage* PageOnScreen() const = 0;
  // A polling page whose replies do not move the bar is on screen.
  virtual bool RepliesLeaveBarAlone() const = 0;
  // The end notice went out: the main window hides while it is retried.
  virtual void HideMainWindow() = 0;
  // The service's change notice did not come in time.
  virtual void ChangeNoticeMissing() = 0;
};

}  // namespace hx5console::channel

// The progress dialog as the channel drives it. It is window-modal: Open
// returns at once and the exchange goes on while it shows.
#pragma once

#include <string>

namespace hx5console::channel {

class IProgressView {
 public:
  virtual ~IProgressView() = default;
  virtual bool IsRunning() const = 0;
  // Opens it with steps as the bar's range (a negative one keeps the
  // bar's own) and the text.
  virtual void Open(int steps, const std::string& text) = 0;
  virtual void SetText(const std::string& text) = 0;
  // Range 0 .. total, step 1.
  virtual void SetRange(int total) = 0;
  virtual void SetPosition(int position) = 0;
  // One step, from the timer with timerId (0: a reply).
  virtual void Step(int timerId) = 0;
  virtual void FillToEnd() = 0;
  virtual void SetHoldAtEnd(bool hold) = 0;
  virtual void EnableCancel(bool enable) = 0;
  // The second line (control 2022); empty clears it.
  virtual void SetRetryLine(const std::string& text) = 0;
  // The view closes itself when its close timer fires.
  virtual void StartCloseTimer(int intervalMs) = 0;
  virtual void KillCloseTimer() = 0;
  virtual void Close() = 0;
};

}  // namespace hx5console::channel

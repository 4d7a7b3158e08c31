// The frame's window timers. The host calls CRequestChannel::OnTimer with
// the id when one fires; a started timer with the id of a running one
// replaces it.
#pragma once

namespace hx5console::channel {

inline constexpr int kSecondTimerId = 1;        // 1 s, runs while the frame lives
inline constexpr int kProgressEndTimerId = 5555;  // once: the finishing delay of the progress view

class ITimerHost {
 public:
  virtual ~ITimerHost() = default;
  virtual void StartTimer(int id, int intervalMs) = 0;
  virtual void KillTimer(int id) = 0;
};

}  // namespace hx5console::channel

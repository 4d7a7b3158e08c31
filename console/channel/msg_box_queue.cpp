/*
 * Appends boxes at the back and moves them out at the front, so a full queue keeps the sixteen
 * oldest and drops the newcomer.
 */
#include "console/channel/msg_box_queue.h"

#include <utility>

namespace hx5console::channel {

bool CMsgBoxQueue::Add(std::string text, std::string caption, unsigned style) {
  if (boxes_.size() >= kMaxWaiting) return false;
  boxes_.push_back({std::move(text), std::move(caption), style});
  return true;
}

std::optional<QueuedMsgBox> CMsgBoxQueue::TakeNext() {
  if (boxes_.empty()) return std::nullopt;
  QueuedMsgBox box = std::move(boxes_.front());
  boxes_.pop_front();
  return box;
}

}  // namespace hx5console::channel

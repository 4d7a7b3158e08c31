// A page's message boxes that wait for the progress view to close, shown
// one by one: the next when the one before has gone.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace hx5console::channel {

struct QueuedMsgBox {
  std::string text;
  std::string caption;
  unsigned style = 0;
};

class CMsgBoxQueue {
 public:
  // More than this many waiting is a page in a loop: further ones are left out.
  static constexpr std::size_t kMaxWaiting = 16;

  // false when the queue was full and the box was left out.
  bool Add(std::string text, std::string caption, unsigned style);
  // The oldest waiting box, taken out; nullopt when none waits.
  std::optional<QueuedMsgBox> TakeNext();
  bool Empty() const { return boxes_.empty(); }
  std::size_t Size() const { return boxes_.size(); }
  void Clear() { boxes_.clear(); }

 private:
  std::deque<QueuedMsgBox> boxes_;
};

}  // namespace hx5console::channel

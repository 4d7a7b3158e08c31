// The frame's message boxes. They do not block: a box shows and the call
// returns.
#pragma once

#include <string>

namespace hx5console::channel {

// Message-box styles as the texts' owners give them.
inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbIconHand = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconExclamation = 0x30;
inline constexpr unsigned kMbIconAsterisk = 0x40;

// The product name: the message boxes' caption.
inline constexpr const char* kProductCaption = "UPSTrellan";

class IMessageService {
 public:
  virtual ~IMessageService() = default;
  virtual void ShowMessage(const std::string& text, const std::string& caption, unsigned style) = 0;
  // Closes every open message box of the console (caption kProductCaption).
  virtual void CloseProductDialogs() = 0;
};

}  // namespace hx5console::channel

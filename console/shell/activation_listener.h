// The running console's main window as other programs reach it on the
// session bus: a second start of the console posts kActivateMessage to it
// and ends; the running console then comes to the front. The bus delivers
// to a window of the platform layer, on a thread of its own here; each
// message is handed on to the Qt thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace hx5console {

inline constexpr std::uint32_t kActivateMessage = 0x0006;  // the window-activation message's number

class ActivationListener {
 public:
  // activate runs on context's thread.
  ActivationListener(QObject* context, std::function<void()> activate);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  // Listens as the window "HX5Console" in folder. False (logged) when the
  // socket cannot be made.
  bool Start(const std::string& folder);

 private:
  void Stop();

  QObject* context_;
  std::function<void()> activate_;
  std::thread thread_;
  std::uint32_t threadId_ = 0;
  bool listening_ = false;
};

// Asks the console listening in folder to come to the front. False when
// none listens.
bool PostActivation(const std::string& folder);

}  // namespace hx5console

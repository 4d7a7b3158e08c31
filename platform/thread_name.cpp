#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace hx5 {

void NameCurrentThread(std::string_view name) {
  constexpr std::size_t kKernelLimit = 15;
  const std::string text(name.substr(0, kKernelLimit));
  pthread_setname_np(pthread_self(), text.c_str());  // only for display: a failure changes nothing
}

}  // namespace hx5

// Asks from another thread whether a critical section is free right now.
#pragma once

#include <future>

#include "platform/sync.h"

namespace hx5test {

inline bool OtherThreadCanTake(hx5::CriticalSection& section) {
  return std::async(std::launch::async, [&] {
           if (!section.TryLock()) return false;
           section.Unlock();
           return true;
         })
      .get();
}

}  // namespace hx5test

// Dial-up networking for the e-mail action: dial the first phone-book
// entry before a mail and hang up after it. Linux has none; the default
// backend has an empty phone book, and tests put in a fake.
#pragma once

#include "alertlib/action_frame.h"

namespace hx5::alert {

class DialUpService {
 public:
  enum class DialResult {
    kFailed,
    kAlreadyConnected,  // a connection was open before: it stays open
    kDialled,           // this call made the connection
  };

  virtual ~DialUpService() = default;
  virtual bool HasPhoneBookEntries() = 0;
  // Dials the first entry unless a connection is open; logs its own
  // troubles in the e-mail log.
  virtual DialResult DialFirstEntry(ActionLog& log) = 0;
  // Hangs up the first active connection.
  virtual void HangUp() = 0;
};

DialUpService& CurrentDialUp();
// nullptr restores the default backend. The service must outlive its use.
void SetDialUpForTest(DialUpService* service);

}  // namespace hx5::alert

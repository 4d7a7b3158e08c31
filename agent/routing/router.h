// RouteTelegram: hands a received telegram to the thread that takes it.
// A request goes to the first routed thread whose request test takes it,
// else to the control thread (2031). A reply goes to the first routed
// thread that has a request outstanding under the reply's key (that
// request is then done and freed) or whose reply test takes it, else the
// same test on the control thread (2032); a reply nobody takes is freed.
#pragma once

#include <memory>

#include "platform/thread_messages.h"

class CHx5mSeqBase;
class CHx5mTelegram;

// The thread the telegram went to; 0 when it was freed.
hx5::ThreadId RouteTelegram(std::unique_ptr<CHx5mTelegram> telegram, CHx5mSeqBase& control);

/*
 * Holds the dial-up service in use as an atomic pointer, which starts at a backend without
 * entries, so RunEmail goes on without dialling until SetDialUpForTest puts in another.
 */
#include "alertlib/dial_up.h"

#include <atomic>

namespace hx5::alert {

namespace {

class NoDialUp : public DialUpService {
 public:
  bool HasPhoneBookEntries() override { return false; }
  DialResult DialFirstEntry(ActionLog&) override { return DialResult::kFailed; }
  void HangUp() override {}
};

NoDialUp noDialUp;
std::atomic<DialUpService*> currentDialUp{&noDialUp};

}  // namespace

DialUpService& CurrentDialUp() { return *currentDialUp.load(); }

void SetDialUpForTest(DialUpService* service) { currentDialUp.store(service ? service : &noDialUp); }

}  // namespace hx5::alert

// A D-Bus of the test's own and a stand-in for logind on it, so that
// the power-event source can be driven without the system bus.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace hx5test {

// dbus-daemon on a socket in folder (ends with "/"), with nothing
// activatable: what a test puts on it is all there is.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder);
  bool Started() const { return !address_.empty(); }
  const std::string& address() const { return address_; }  // "unix:path=..."

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// Owns org.freedesktop.login1 on the bus at address and serves its
// Manager's Inhibit: each lock is the write end of a pipe whose read end
// the fake keeps, so it sees when every holder has closed it.
class FakeLoginManager {
 public:
  struct Lock {
    std::string what, who, why, mode;
    std::string sender;  // unique name of the connection that asked
  };

  explicit FakeLoginManager(const std::string& address);
  ~FakeLoginManager();
  FakeLoginManager(const FakeLoginManager&) = delete;
  FakeLoginManager& operator=(const FakeLoginManager&) = delete;

  bool Started() const { return thread_.joinable(); }
  // Broadcasts PrepareForSleep(start), as logind does around a sleep.
  bool EmitPrepareForSleep(bool start);

  std::size_t LockCount();
  Lock LockAt(std::size_t i);
  // Whether the i-th lock handed out is still open somewhere.
  bool Held(std::size_t i);

 private:
  int OnInhibit(sd_bus_message* call);
  bool RunOnBus(const std::function<bool()>& work);
  void Run();

  sd_bus* bus_ = nullptr;
  sd_bus_slot* object_ = nullptr;
  int wake_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::vector<Lock> locks_;
  std::vector<int> readEnds_;
  bool stop_ = false;
  std::thread thread_;
};

// From a connection of its own (not logind's), sends PrepareForSleep(start)
// on logind's path and interface: broadcast when destination is empty,
// else to that connection alone. Returns once the bus has routed it.
bool SendForeignPrepareForSleep(const std::string& address, bool start,
                                const std::string& destination);

}  // namespace hx5test

// CHx5mControllerList: at the start of a member, brings the controller
// table of the configuration record (HX5Status.CFG, manager entries 0-3 and
// their ports) in line with the controllers the member settings
// (Membercnt.cfg, IPAddress1-4) name. Controllers no longer named are asked
// over UDP to forget this member; newly named ones are noted (the member
// sequences contact them later); the record is rewritten with the named
// addresses. It also reads the member's own shutdown timing and the
// shutdown-control setting. Every decision goes to Controller.log.
//
// One object for one run, on the stack of the start-up worker, which runs
// before the service's telegram socket takes the telegram port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CHx5mMemberConfigStore;

class CHx5mControllerList {
 public:
  static constexpr int kControllers = 4;
  static constexpr std::size_t kTimingRecordSize = 140;
  using TimingRecord = std::array<std::uint8_t, kTimingRecordSize>;

  // Longest named address: the 31 characters a header text field holds.
  static constexpr std::size_t kMaxAddressLength = 31;
  // Longest application-termination command (a 128-byte field with NUL).
  static constexpr std::size_t kMaxCommandLength = 127;

  enum LogErrorKind { kFileLost = 0, kAddressTooLong = 1, kNoneOrSameAddress = 2 };
  enum LogAction { kAdded = 0, kRemoved = 1 };
  enum LogResult { kSuccess = 0, kFailure = 1 };

  CHx5mControllerList() = default;
  CHx5mControllerList(const CHx5mControllerList&) = delete;
  CHx5mControllerList& operator=(const CHx5mControllerList&) = delete;

  // The whole reconciliation. ownAddress: the configured own address
  // (empty: none); ownPort: the telegram port; programFolder: where
  // HX5Status.CFG, Membercnt.cfg and the folder CONTROLLER lie. Fills
  // timing and timingLoaded from the member settings. Answers the
  // shutdown-control mode: 1 priority shutdown, 0 priority feed (also
  // whenever the run stops early).
  std::uint8_t ReconcileControllers(std::string_view ownAddress, std::uint16_t ownPort,
                                    const std::string& programFolder, TimingRecord& timing,
                                    std::uint8_t& timingLoaded);

  // The steps, on the object's state.
  // Zeroes timing, then fills wink time (+2), shutdown time (+4),
  // application-termination time-out (+6) and shutdown delay (+8) from
  // WinkTime, ShutdownTime, AppTermTimeOut and ShutdownDelay (each 1-4
  // digits), and a non-empty AppTermCommand (under 128 characters) at +12
  // with the flag +10 = 1. False, timing left zero, when a value does not
  // fit.
  bool LoadMemberTiming(const CHx5mMemberConfigStore& settings, TimingRecord& timing) const;
  // True when no address is named, or two named addresses are the same.
  bool CheckDuplicates() const;
  // Configured controllers that no named address equals become removed
  // (none when an address is named by identity "*" or host name "@").
  // True only when more than four were found.
  bool FindRemovedControllers();
  // Takes over the port of each named address already configured; logs the
  // others as added.
  void MatchNamedControllers();

  // Lines of Controller.log; 0. Another action or result writes nothing
  // (for a removal, nothing after "Delete Controller").
  int LogError(int kind) const;
  int LogChange(int action, int result, std::string_view address) const;

  // State, for tests and the caller.
  void SetConfigured(int i, std::string address, std::uint16_t port);
  void SetNamed(int i, std::string address);
  void SetLogFolder(std::string folder) { logFolder_ = std::move(folder); }
  const std::array<std::uint16_t, kControllers>& MatchedPorts() const { return matchedPorts_; }
  struct Controller {
    std::string address;
    std::uint16_t port = 0;
  };
  const std::vector<Controller>& Removed() const { return removed_; }

 private:
  static bool NamedByIdentityOrHost(const std::string& address);

  std::array<std::string, kControllers> configuredAddresses_;
  std::array<std::uint16_t, kControllers> configuredPorts_{};
  std::array<std::string, kControllers> namedAddresses_;
  std::array<std::uint16_t, kControllers> matchedPorts_{};
  std::vector<Controller> removed_;
  std::uint8_t shutdownControl_ = 0;
  std::string logFolder_;  // the folder CONTROLLER
};

/*
 * Sends one UPS command through a link thread and prints what comes back. The words of the command
 * are turned into a callable first, so an unknown one ends the run before a record is read or the
 * link is built. The records then go to the link by pointer, the link gets up to a minute to come
 * up, and the callable is handed to its thread. Notices from the link pass through PrintNotice,
 * which shares a print lock with the final result line.
 */
#include "tools/upsprobe/link_run.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "agent/state/event_record.h"
#include "agent/state/service_state.h"
#include "agent/state/stop_start_result.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/event_sink.h"
#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"

namespace upsprobe {

namespace {

constexpr int kLinkWaitSeconds = 60;
constexpr std::uint32_t kCommandTimeoutMs = 60000;
constexpr int kUsage = 2;

// Notices may be printed from the link's thread while RunLinkCommand prints from its caller's; the
// lock keeps their lines from mixing.
std::mutex printLock;

// Flushing under the same lock puts each line out at once, even into a pipe. The format arrives as
// a plain pointer, so callers must pass values that match it, hence their casts.
void Print(const char* format, auto... values) {
  std::lock_guard hold(printLock);
  std::printf(format, values...);
  std::fflush(stdout);
}

// What the link posts to the control and the self-test thread.
bool PrintNotice(CHx5mConfigData& config, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                 hx5::AttachedObject object) {
  if (message == kStopStartResultMessage) {
    if (const auto* record = object.Get<StopStartResult>()) {
      Print("2542 kind %u: segment %u, stop %u s result %u, start %u s result %u\n",
            static_cast<unsigned>(wParam), record->segment, record->stopSeconds, record->stopResult,
            record->startSeconds, record->startResult);
    }
  } else if (message == hx5::xcp::kOutletStateMessage) {
    Print("2350 segment %u: %lld\n", static_cast<unsigned>(wParam), static_cast<long long>(lParam));
  } else if (message == hx5::xcp::kBatteryTestResultMessage) {
    Print("1031 battery test result %u\n", static_cast<unsigned>(wParam));
  } else if (message == CHx5mEventRecord::kMessage) {
    if (const auto* event = object.Get<CHx5mEventRecord>()) Print("2335 UPS event %u\n", event->eventCode);
  } else if (message == hx5m::kPowerFailureAlarmMessage) {
    Print("2336 power failure mask %u, %lld\n", static_cast<unsigned>(wParam), static_cast<long long>(lParam));
  } else if (message == hx5m::kConfigChangedMessage) {
    Print("2325 configuration changed\n");
    // The link holds a pointer to this same record, so the write saves its current contents, a
    // port given on the command line included.
    config.WriteFile();
  } else if (message == hx5::xcp::kLinkNoticeBase + hx5::xcp::kNoticeNextBatteryTest) {
    Print("1039 next battery test in %llu s\n", static_cast<unsigned long long>(wParam));
  }
  // Messages with no branch above print nothing but are still reported as taken.
  return true;
}

void SetDeviceZero(CLoadObject& devices, const DeviceTiming& timing) {
  std::uint8_t* device = devices.GetDevice(0);
  std::uint8_t* times = devices.GetDeviceTiming(0);
  // Both blocks are looked up before the first write, so a missing one leaves the device
  // untouched.
  if (device == nullptr || times == nullptr) return;
  hx5::fields::WriteU16(device, CLoadObject::kIndexField, 0);
  hx5::fields::WriteU16(device, CLoadObject::kInUseField, 1);
  hx5::fields::WriteU16(device, CLoadObject::kNodeKindField, CLoadObject::kNodeKindController);
  hx5::fields::WriteU16(device, CLoadObject::kSegmentField, 0);
  hx5::fields::WriteU16(times, CLoadObject::kWinkTimeField, timing.wink);
  hx5::fields::WriteU16(times, CLoadObject::kShutdownTimeField, timing.shutdownMinutes);
  hx5::fields::WriteU16(times, CLoadObject::kAppTermTimeOutField, timing.appTermSeconds);
  hx5::fields::WriteU16(times, CLoadObject::kShutdownDelayField, timing.delaySeconds);
}

// The whole word must be a number: 12x fails. The empty word needs its own test, since strtoll
// stops on its terminator and seems to have read everything. A failed parse still writes *value
// (12 for 12x), so callers can't rely on the old value.
bool Number(const std::vector<std::string>& words, std::size_t index, long long* value) {
  if (index >= words.size()) return false;
  char* end = nullptr;
  *value = std::strtoll(words[index].c_str(), &end, 10);
  return *end == '\0' && !words[index].empty();
}

// The command as an operation of the link; empty for an unknown one.
std::function<int(hx5::xcp::UpsCommands&)> Operation(const std::vector<std::string>& words) {
  const std::string verb = words.empty() ? "" : words[0];
  long long a = 0;
  long long b = 0;
  // A kind outside 29 to 31 falls through to the end and is reported as an unknown command.
  if (verb == "stop" && Number(words, 1, &a) && a >= 29 && a <= 31) {
    std::vector<std::uint8_t> request(hx5::xcp::kStopRequestSize, 0);
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i] == "--hold") hx5::fields::WriteU16(request.data(), hx5::xcp::kControlBlockHoldField, 1);
      // The number goes right after the control block. The loop then visits the number's own word
      // too, which matches neither option.
      if (words[i] == "--restart" && Number(words, i + 1, &b)) {
        hx5::fields::WriteU16(request.data(), hx5::xcp::kControlBlockSize, static_cast<std::uint16_t>(b));
      }
    }
    const int kind = static_cast<int>(a);
    // Captured by value, because the callable runs after this function's locals are gone.
    return [kind, request](hx5::xcp::UpsCommands& commands) { return commands.StopUps(kind, request); };
  }
  if (verb == "switch-off" && Number(words, 1, &a)) {
    // Resets b, since a malformed second word may have left its leading digits there.
    if (!Number(words, 2, &b)) b = 0;
    return [a, b](hx5::xcp::UpsCommands& commands) {
      return commands.SwitchSegmentOff(static_cast<int>(a), static_cast<std::uint32_t>(b));
    };
  }
  if (verb == "power-failure" && Number(words, 1, &a)) {
    return [a](hx5::xcp::UpsCommands& commands) {
      commands.PowerFailureSwitching(static_cast<std::uint32_t>(a));
      // PowerFailureSwitching's outcome is not passed on, so this command reports 0 once it has
      // run.
      return 0;
    };
  }
  if (verb == "timed-switch" && Number(words, 1, &a) && Number(words, 2, &b)) {
    return [a, b](hx5::xcp::UpsCommands& commands) {
      // The clock is read when the operation runs, so the wait for the link does not make the
      // current time stale.
      return commands.TimedSwitch(static_cast<int>(a), static_cast<std::time_t>(b), std::time(nullptr));
    };
  }
  if (verb == "scheduled-states") {
    return [](hx5::xcp::UpsCommands& commands) { return commands.ApplyScheduledStates(); };
  }
  if (verb == "battery-test") {
    return [](hx5::xcp::UpsCommands& commands) { return commands.RunBatteryTest(); };
  }
  return {};
}

}  // namespace

int RunLinkCommand(const RunOptions& options) {
  const auto operation = Operation(options.command);
  if (!operation) {
    std::fprintf(stderr, "upsprobe: unknown command for --run\n");
    return kUsage;
  }
  CHx5mConfigData config;
  // Without a stored configuration the communication type is set here, so that the record names
  // the XCP link.
  if (!config.Load()) config.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  if (!options.port.empty()) {
    config.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, options.port);
  }
  CHx5mModelData model;
  model.Read();
  CSegmentData segments;
  segments.ReadFile();
  CLoadObject devices;
  devices.ReadFile();
  // Has to follow ReadFile, which would otherwise load over these values. The change is not
  // written back to the file here.
  if (options.timing) SetDeviceZero(devices, *options.timing);

  hx5::ups::UpsLinkServices services;
  // The link gets pointers to these locals. They are declared before it and so are destroyed after
  // it; keep that order.
  services.config = &config;
  services.model = &model;
  services.segments = &segments;
  services.devices = &devices;
  services.postToControl = [&config](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                     hx5::AttachedObject object) {
    return PrintNotice(config, message, wParam, lParam, std::move(object));
  };
  // Copied before services is moved into the link; both destinations end in PrintNotice.
  services.postToSelfTest = services.postToControl;
  services.broadcast = [](std::uint32_t) {};

  CHx5MProtocol link(0, std::move(services));
  if (!link.CreateThread()) return hx5::xcp::kCommandFailed;
  // 60 * 10 rounds of 100 ms make the 60 seconds; the loop ends early once the link is up.
  for (int waited = 0; waited < kLinkWaitSeconds * 10 && !hx5m::IsUpsLinkUp(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The loop ends on success and on timeout alike, so the state is asked again to tell them apart.
  if (!hx5m::IsUpsLinkUp()) {
    Print("not linked\n");
    return hx5::xcp::kCommandFailed;
  }
  const int result = link.CallOnLinkThread(operation, kCommandTimeoutMs);
  Print("result %d\n", result);
  return result;
}

}  // namespace upsprobe

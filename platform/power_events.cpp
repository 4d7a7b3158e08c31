#include "platform/power_events.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace hx5 {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kWhy = "Finishes its suspend steps before the machine sleeps";
// logind answers at once; a hung one must not hold up the program's start
// for the library's default of 25 s.
constexpr std::uint64_t kCallTimeoutUs = 5 * 1000 * 1000;

int OpenBus(const std::string& address, sd_bus** out) {
  if (address.empty()) return sd_bus_open_system(out);
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) return r;
  if ((r = sd_bus_set_address(bus, address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus, 1)) < 0 ||
      (r = sd_bus_start(bus)) < 0) {
    sd_bus_close_unref(bus);
    return r;
  }
  *out = bus;
  return 0;
}

// The fd of an Inhibit reply, as an own descriptor; -1 when it has none.
int InhibitorOf(sd_bus_message* reply) {
  int fd = -1;
  if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Milliseconds until the bus's next deadline, -1 for none.
int PollTimeout(sd_bus* bus) {
  std::uint64_t until = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= nowUs) return 0;
  const std::uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

class LogindPowerEvents : public PowerEvents {
 public:
  explicit LogindPowerEvents(std::string busAddress) : busAddress_(std::move(busAddress)) {}
  ~LogindPowerEvents() override { Stop(); }

  bool Start(Handler handler) override;
  void Stop() override;

 private:
  bool Fail(const char* what, int error, const sd_bus_error* busError = nullptr);
  void Run();
  void OnPrepareForSleep(sd_bus_message* signal);
  void OnInhibitReply(sd_bus_message* reply);
  void RequestInhibitor();
  void ReleaseInhibitor();
  void Close();

  std::string busAddress_;
  Handler handler_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  sd_bus_slot* pendingInhibit_ = nullptr;
  int inhibitor_ = -1;
  int wake_ = -1;  // Stop's signal to the thread
  bool sleeping_ = false;
  std::thread thread_;
};

bool LogindPowerEvents::Fail(const char* what, int error, const sd_bus_error* busError) {
  const char* why = busError && sd_bus_error_is_set(busError) && busError->message
                        ? busError->message
                        : std::strerror(-error);
  DiagLogf(Severity::kError, "Suspend and resume go unnoticed: %s (%s)", what, why);
  Close();
  return false;
}

bool LogindPowerEvents::Start(Handler handler) {
  Stop();
  int r = OpenBus(busAddress_, &bus_);
  if (r < 0) return Fail("no system bus", r);
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
  // The bus passes on broadcasts naming logind as sender only from the
  // owner of logind's name.
  r = sd_bus_match_signal(
      bus_, &match_, kLogind, kLogindPath, kManager, "PrepareForSleep",
      [](sd_bus_message* m, void* self, sd_bus_error*) {
        static_cast<LogindPowerEvents*>(self)->OnPrepareForSleep(m);
        return 0;
      },
      this);
  if (r < 0) return Fail("no system bus", r);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus_, kLogind, kLogindPath, kManager, "Inhibit", &error, &reply, "ssss",
                         "sleep", program_invocation_short_name, kWhy, "delay");
  if (r >= 0) {
    inhibitor_ = InhibitorOf(reply);
    if (inhibitor_ < 0) r = -EBADMSG;
  }
  sd_bus_message_unref(reply);
  if (r < 0) {
    const bool failed = Fail("logind grants no sleep inhibitor", r, &error);
    sd_bus_error_free(&error);
    return failed;
  }

  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return Fail("no eventfd", -errno);
  handler_ = std::move(handler);
  try {
    thread_ = std::thread(&LogindPowerEvents::Run, this);
  } catch (const std::system_error& e) {
    return Fail("no thread", -e.code().value());
  }
  return true;
}

void LogindPowerEvents::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // Only a full counter refuses, and then the thread is woken already.
    }
    thread_.join();
  }
  Close();
}

void LogindPowerEvents::Close() {
  pendingInhibit_ = sd_bus_slot_unref(pendingInhibit_);
  match_ = sd_bus_slot_unref(match_);
  // Not flushed: a stuck bus must not hold up the stop.
  bus_ = sd_bus_close_unref(bus_);
  ReleaseInhibitor();
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
  handler_ = nullptr;
  sleeping_ = false;
}

void LogindPowerEvents::Run() {
  for (;;) {
    int r = sd_bus_process(bus_, nullptr);
    if (r > 0) continue;
    const int events = r < 0 ? r : sd_bus_get_events(bus_);
    if (events < 0) {
      DiagLogf(Severity::kError, "Suspend and resume go unnoticed from now on: the system bus is gone (%s)",
               std::strerror(-events));
      break;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, PollTimeout(bus_)) < 0 && errno != EINTR) {
      DiagLogf(Severity::kError, "Suspend and resume go unnoticed from now on: poll failed (%s)",
               std::strerror(errno));
      break;
    }
    if (fds[1].revents) break;
  }
  // Nothing would give it back any more.
  ReleaseInhibitor();
}

void LogindPowerEvents::OnPrepareForSleep(sd_bus_message* signal) {
  // A signal sent to this connection alone passes the bus unfiltered, from
  // whoever sent it; logind broadcasts.
  if (sd_bus_message_get_destination(signal)) {
    const char* sender = sd_bus_message_get_sender(signal);
    DiagLogLimitedf(Severity::kWarning, sender ? sender : "?", "sleep signal not broadcast",
                    "PrepareForSleep from %s ignored: sent to this program alone, not by logind",
                    sender ? sender : "an unnamed sender");
    return;
  }
  int start = 0;
  if (sd_bus_message_read(signal, "b", &start) < 0) return;
  if (start) {
    sleeping_ = true;
    handler_(PowerEvent::kSuspend);
    // Only now may the machine sleep.
    ReleaseInhibitor();
  } else {
    sleeping_ = false;
    RequestInhibitor();
    handler_(PowerEvent::kResume);
  }
}

void LogindPowerEvents::RequestInhibitor() {
  if (inhibitor_ >= 0 || pendingInhibit_) return;
  // Asked without waiting, so that the resume is reported at once and a
  // Stop is not held up by a slow logind.
  const int r = sd_bus_call_method_async(
      bus_, &pendingInhibit_, kLogind, kLogindPath, kManager, "Inhibit",
      [](sd_bus_message* m, void* self, sd_bus_error*) {
        static_cast<LogindPowerEvents*>(self)->OnInhibitReply(m);
        return 0;
      },
      this, "ssss", "sleep", program_invocation_short_name, kWhy, "delay");
  if (r < 0) {
    DiagLogf(Severity::kError, "The next suspend will not wait for this program: no sleep inhibitor (%s)",
             std::strerror(-r));
  }
}

void LogindPowerEvents::OnInhibitReply(sd_bus_message* reply) {
  pendingInhibit_ = sd_bus_slot_unref(pendingInhibit_);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    DiagLogf(Severity::kError, "The next suspend will not wait for this program: no sleep inhibitor (%s)",
             error->message ? error->message : error->name);
    return;
  }
  const int fd = InhibitorOf(reply);
  if (fd < 0) {
    DiagLogf(Severity::kError, "The next suspend will not wait for this program: no sleep inhibitor (%s)",
             "no descriptor in logind's answer");
  } else if (sleeping_) {
    close(fd);  // came after the next suspend had begun: holding it would only delay that
  } else {
    inhibitor_ = fd;
  }
}

void LogindPowerEvents::ReleaseInhibitor() {
  if (inhibitor_ >= 0) close(inhibitor_);
  inhibitor_ = -1;
}

}  // namespace

std::unique_ptr<PowerEvents> MakeLogindPowerEvents(const std::string& busAddress) {
  return std::make_unique<LogindPowerEvents>(busAddress);
}

std::unique_ptr<PowerEvents> MakeSystemPowerEvents() { return MakeLogindPowerEvents(""); }

}  // namespace hx5

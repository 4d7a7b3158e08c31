/*
 * Runs a private D-Bus daemon and, on one connection to it, a thread that hands out inhibitor
 * locks as pipe ends and broadcasts sleep signals. Once that thread has started, it alone uses the
 * connection, because an sd-bus connection must not be used by two threads at once. Other threads
 * queue a task, write to the eventfd that wakes the loop, and wait for the result. One mutex
 * guards the tasks, the recorded locks, their read ends and the stop flag.
 */
#include "support/fake_login_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>

#include "support/temp_root.h"

namespace hx5test {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Marking the connection as a bus client makes sd-bus say Hello at the start, which gives it the
  // unique name that other clients see as the sender.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  return bus;
}

}  // namespace

PrivateBus::PrivateBus(const std::string& folder) {
  const std::string config = folder + "bus.conf";
  // No service folders: nothing on this bus is ever started on demand.
  WriteFileText(config,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:path=" + folder + "bus</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  ChildOptions options;
  options.stdoutPipe = true;
  options.stderrFile = folder + "dbus-daemon.log";
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
      options);
  // On failure address_ stays empty, which is what Started() looks at.
  if (!daemon_->Started() || !daemon_->ReadOutput("\n", 5000)) return;
  const std::string& out = daemon_->output();
  address_ = out.substr(0, out.find('\n'));
}

FakeLoginManager::FakeLoginManager(const std::string& address) {
  // Static because sd-bus keeps a pointer to the table and does not copy it.
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h",
                    [](sd_bus_message* call, void* self, sd_bus_error*) {
                      return static_cast<FakeLoginManager*>(self)->OnInhibit(call);
                    },
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END};
  bus_ = Connect(address);
  if (!bus_) return;
  // The object is registered before the name is requested, so whoever sees the name appear finds
  // Inhibit behind it.
  if (sd_bus_add_object_vtable(bus_, &object_, kLogindPath, kManager, kVtable, this) < 0 ||
      sd_bus_request_name(bus_, kLogind, 0) < 0) {
    return;
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return;
  // Started last: a joinable thread is what Started() reports, so each early return above leaves
  // it false.
  thread_ = std::thread(&FakeLoginManager::Run, this);
}

FakeLoginManager::~FakeLoginManager() {
  if (thread_.joinable()) {
    {
      // The flag is set before the wake-up, so the woken thread sees it; the join then has to come
      // before the connection is released.
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter is full: the thread is woken already.
    }
    thread_.join();
  }
  sd_bus_slot_unref(object_);
  sd_bus_close_unref(bus_);
  if (wake_ >= 0) close(wake_);
  for (int fd : readEnds_) close(fd);
}

int FakeLoginManager::OnInhibit(sd_bus_message* call) {
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) < 0) return -errno;
  {
    // Recorded before the reply goes out, so a client that has its descriptor is already counted.
    // Both vectors grow together, so index i means the same lock in each.
    std::lock_guard guard(mutex_);
    const char* sender = sd_bus_message_get_sender(call);
    locks_.push_back({what, who, why, mode, sender ? sender : ""});
    readEnds_.push_back(pipe[0]);
  }
  r = sd_bus_reply_method_return(call, "h", pipe[1]);  // the message holds its own copy
  // Without this close the fake itself would keep the write end open and Held() would stay true
  // after the client let go.
  close(pipe[1]);
  return r;
}

// Runs work on the bus thread and blocks until it is done, which is why the task may capture
// locals by reference. It must not be called from the bus thread, which would wait for itself.
bool FakeLoginManager::RunOnBus(const std::function<bool()>& work) {
  if (!Started()) return false;
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false, result = false;
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back([&] {
      const bool ok = work();
      // Held across the notify, so the waiter cannot return and destroy doneCv while it is still
      // being signalled.
      std::lock_guard doneGuard(doneMutex);
      result = ok;
      done = true;
      doneCv.notify_all();
    });
  }
  const std::uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // The counter is full: the thread is woken already.
  }
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
  return result;
}

bool FakeLoginManager::EmitPrepareForSleep(bool start) {
  return RunOnBus([&] {
    // The "b" type is read as an int from the variable arguments. The flush writes the signal out
    // before the caller is told of success.
    return sd_bus_emit_signal(bus_, kLogindPath, kManager, "PrepareForSleep", "b", start ? 1 : 0) >= 0 &&
           sd_bus_flush(bus_) >= 0;
  });
}

std::size_t FakeLoginManager::LockCount() {
  std::lock_guard guard(mutex_);
  return locks_.size();
}

FakeLoginManager::Lock FakeLoginManager::LockAt(std::size_t i) {
  std::lock_guard guard(mutex_);
  return i < locks_.size() ? locks_[i] : Lock{};
}

bool FakeLoginManager::Held(std::size_t i) {
  int fd = -1;
  {
    std::lock_guard guard(mutex_);
    if (i >= readEnds_.size()) return false;
    fd = readEnds_[i];
  }
  // Nobody writes to it: the read end wakes only when the last write end
  // has been closed.
  pollfd p{fd, POLLIN, 0};
  // With a zero timeout, poll returns 0 while a write end is open and 1 once the hang-up shows.
  return poll(&p, 1, 0) == 0;
}

void FakeLoginManager::Run() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard guard(mutex_);
      if (stop_) return;
      // Swapped out so that the tasks run without the mutex and others can queue meanwhile.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;
    // One call handles at most one message, and more may already sit in sd-bus's own buffer, where
    // poll on the socket would not see them.
    if (r > 0) continue;
    const int events = sd_bus_get_events(bus_);
    if (events < 0) return;
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {wake_, POLLIN, 0}};
    poll(fds, 2, -1);
    std::uint64_t count = 0;
    // Reading resets the counter: after three writes it yields 3 and the next poll sleeps again.
    // No task is lost, as the next turn takes the whole queue.
    if (fds[1].revents && read(wake_, &count, sizeof count) < 0) {
      // Already drained.
    }
  }
}

bool SendForeignPrepareForSleep(const std::string& address, bool start,
                                const std::string& destination) {
  sd_bus* bus = Connect(address);
  if (!bus) return false;
  sd_bus_message* signal = nullptr;
  // The chain stops at the first failure; the unref calls below accept null, so one cleanup serves
  // every outcome.
  bool ok = sd_bus_message_new_signal(bus, &signal, kLogindPath, kManager, "PrepareForSleep") >= 0 &&
            (destination.empty() || sd_bus_message_set_destination(signal, destination.c_str()) >= 0) &&
            sd_bus_message_append(signal, "b", start ? 1 : 0) >= 0 && sd_bus_send(bus, signal, nullptr) >= 0;
  sd_bus_message_unref(signal);
  // The bus handles one connection's messages in order: once it answers,
  // the signal has been routed.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ok = ok && sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", &error, &reply, "") >= 0;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_close_unref(bus);
  return ok;
}

}  // namespace hx5test

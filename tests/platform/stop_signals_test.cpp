#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "support/thread_wakeups.h"

namespace {

std::atomic<int> lastSignal{0};
std::atomic<int> stops{0};

bool WaitForStops(int count) {
  for (int i = 0; i < 400 && stops < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return stops >= count;
}

// Signal handling changes the whole process: each case runs in a child.
TEST(StopSignalsTest, StopSignalsReachTheSignalThreadAndOthersAreHarmless) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hx5::PrepareStopSignals();
        hx5::StopSignalThread signals;
        signals.Start([](int signal) {
          lastSignal = signal;
          ++stops;
        });
        // A thread started later inherits the mask: the process-wide
        // signal waits for the signal thread instead of ending a thread.
        std::thread([] {}).join();
        kill(getpid(), SIGTERM);
        if (!WaitForStops(1) || lastSignal != SIGTERM) {
          std::fprintf(stderr, "SIGTERM not taken\n");
          std::exit(1);
        }
        kill(getpid(), SIGINT);
        if (!WaitForStops(2) || lastSignal != SIGINT) {
          std::fprintf(stderr, "SIGINT not taken\n");
          std::exit(1);
        }
        kill(getpid(), SIGHUP);
        int fds[2];
        if (pipe(fds) != 0) std::exit(3);
        close(fds[0]);
        if (write(fds[1], "x", 1) != -1 || errno != EPIPE) {
          std::fprintf(stderr, "no EPIPE\n");
          std::exit(1);
        }
        signals.Stop();
        std::exit(stops == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The signal thread blocks until a signal or its stop: it does not wake in
// between, and a signal after a long quiet time is still taken at once.
TEST(StopSignalsTest, TheSignalThreadSleepsUntilASignalComes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hx5::PrepareStopSignals();
        hx5::StopSignalThread signals;
        signals.Start([](int signal) {
          lastSignal = signal;
          ++stops;
        });
        for (int i = 0; i < 100 && hx5test::ThreadsNamed("stop-signals").empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const long long switches = hx5test::SwitchesOfThreadsNamed("stop-signals", 1000);
        if (switches < 0 || switches > 1) {
          std::fprintf(stderr, "the signal thread woke %lld times in a quiet second\n", switches);
          std::exit(1);
        }
        kill(getpid(), SIGTERM);
        if (!WaitForStops(1) || lastSignal != SIGTERM) {
          std::fprintf(stderr, "SIGTERM not taken\n");
          std::exit(1);
        }
        signals.Stop();
        std::exit(hx5test::ThreadsNamed("stop-signals").empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

#include <stdlib.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // No test, nor any program it starts, reaches the machine's own system
  // bus (and logind on it): a test that needs a bus brings its own.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  // Tests fork children (two-process cases); the thread-safe style re-runs
  // a death test's body instead of forking a threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}

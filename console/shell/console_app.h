// CHXQConsoleApp: the console's start: one console per user (a second
// start brings the first to the front and ends), the resource and browser
// checks, the main window, and at the first idle moment the frame's start.
#pragma once

namespace hx5console {

class CHXQConsoleApp {
 public:
  // Runs the console; the process's exit status.
  static int Run(int argc, char** argv);
};

}  // namespace hx5console

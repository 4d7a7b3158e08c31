// The shell opener against an xdg-open stand-in first on PATH: what it is
// handed, how its exit reads, and what is refused before it is started.
#include "platform/shell_open.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// A folder with files to open and a bin folder whose xdg-open records its
// arguments (one line a call, NUL before each) and ends as told; PATH leads
// there first while the object lives.
class XdgOpenStub {
 public:
  XdgOpenStub() {
    const char* path = std::getenv("PATH");
    hadPath_ = path != nullptr;
    if (hadPath_) savedPath_ = path;
    mkdir(binDir().c_str(), 0755);
    setenv("PATH", (binDir() + ":" + savedPath_).c_str(), 1);
  }
  ~XdgOpenStub() {
    if (hadPath_) {
      setenv("PATH", savedPath_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  XdgOpenStub(const XdgOpenStub&) = delete;
  XdgOpenStub& operator=(const XdgOpenStub&) = delete;

  // The stub's ending: "exit N", or a long sleep that outlasts the wait.
  void Install(const std::string& ending) const {
    const std::string script = "#!/bin/sh\n{ printf '%s' \"$#\"; for a; do printf '\\0%s' \"$a\"; done; echo; } >> '" +
                               callsPath() + "'\necho $$ > '" + pidPath() + "'\n" + ending + "\n";
    const std::string stub = binDir() + "xdg-open";
    hx5test::WriteFileText(stub, script);
    chmod(stub.c_str(), 0755);
  }
  void Remove() const { unlink((binDir() + "xdg-open").c_str()); }
  // PATH without the system's folders, so no real xdg-open is found.
  void OnlyStubFolderOnPath() const { setenv("PATH", binDir().c_str(), 1); }

  std::string File(const std::string& name, const std::string& contents = "a,b\n") const {
    const std::string path = temp_.base() + name;
    hx5test::WriteFileText(path, contents);
    return path;
  }
  const std::string& base() const { return temp_.base(); }

  Calls calls() const {
    Calls calls;
    std::istringstream lines(hx5test::ReadFileText(callsPath()));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> words;
      std::size_t at = line.find('\0');
      while (at != std::string::npos) {
        const std::size_t next = line.find('\0', at + 1);
        words.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
      }
      EXPECT_EQ(std::to_string(words.size()), line.substr(0, line.find('\0'))) << "argument count";
      calls.push_back(words);
    }
    return calls;
  }
  void ClearCalls() const {
    unlink(callsPath().c_str());
    unlink(pidPath().c_str());
  }

  // Ends a stub that runs on after the wait, once it has recorded its call.
  void KillRunning() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int pid = 0;
    while ((pid = std::atoi(hx5test::ReadFileText(pidPath()).c_str())) <= 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pid > 0) kill(pid, SIGKILL);
    unlink(pidPath().c_str());
  }

 private:
  std::string binDir() const { return temp_.base() + "bin/"; }
  std::string callsPath() const { return temp_.base() + "calls"; }
  std::string pidPath() const { return temp_.base() + "stub.pid"; }

  hx5test::TempRoot temp_;
  bool hadPath_ = false;
  std::string savedPath_;
};

TEST(ShellOpenFile, ReadsXdgOpensExitAsTheShellsResult) {
  struct Case {
    const char* ending;
    int result;
    bool runsOn = false;
  };
  const Case cases[] = {
      {"exit 0", hx5::kShellOpened},
      {"exit 1", hx5::kShellUnknownError},  // bad arguments
      {"exit 2", hx5::kShellFileNotFound},
      {"exit 3", hx5::kShellNoAssociation},  // a tool it needs is missing
      {"exit 4", hx5::kShellNoAssociation},  // the action failed
      {"exit 5", hx5::kShellUnknownError},
      {"kill -TERM $$", hx5::kShellUnknownError},
      {"exec sleep 30", hx5::kShellOpened, true},  // still running: the program has the file
  };
  const XdgOpenStub stub;
  const std::string csv = stub.File("202401.CSV");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    stub.ClearCalls();
    stub.Install(c.ending);
    EXPECT_EQ(hx5::ShellOpenFile(csv, 300), c.result);
    if (c.runsOn) stub.KillRunning();
    EXPECT_EQ(stub.calls(), (Calls{{csv}}));
  }
}

TEST(ShellOpenFile, HandsAnAwkwardPathOverAsItsOneArgument) {
  const XdgOpenStub stub;
  stub.Install("exit 0");
  for (const char* name : {"log dir; rm -rf x/2024 01.CSV", "it's \"quoted\" $(id) `id` & | >.CSV", "表 ソ.csv"}) {
    SCOPED_TRACE(name);
    stub.ClearCalls();
    hx5test::WriteFileText(stub.base() + name, "x");
    const std::string path = stub.base() + name;
    EXPECT_EQ(hx5::ShellOpenFile(path), hx5::kShellOpened);
    EXPECT_EQ(stub.calls(), (Calls{{path}}));
  }
}

TEST(ShellOpenFile, RefusesWhatCannotBeOpenedWithoutStartingXdgOpen) {
  const XdgOpenStub stub;
  stub.Install("exit 0");
  const std::string unreadable = stub.File("secret.CSV");
  chmod(unreadable.c_str(), 0);
  const std::string locked = stub.base() + "locked/";
  hx5test::WriteFileText(locked + "202401.CSV", "x");
  chmod(locked.c_str(), 0);
  struct Case {
    std::string path;
    int result;
    bool needsPermissions;  // root reads anything
  };
  const Case cases[] = {
      {stub.base() + "202402.CSV", hx5::kShellFileNotFound, false},
      {"", hx5::kShellFileNotFound, false},
      {stub.base() + "SETLOG/CBOOT/202402.CSV", hx5::kShellPathNotFound, false},
      {stub.File("plain.CSV") + "/202402.CSV", hx5::kShellPathNotFound, false},  // a file as folder
      {unreadable, hx5::kShellAccessDenied, true},
      {locked + "202401.CSV", hx5::kShellAccessDenied, true},
  };
  for (const Case& c : cases) {
    if (c.needsPermissions && geteuid() == 0) continue;
    EXPECT_EQ(hx5::ShellOpenFile(c.path), c.result) << c.path;
  }
  chmod(locked.c_str(), 0755);
  EXPECT_TRUE(stub.calls().empty());
}

TEST(ShellOpenFile, WithoutXdgOpenNoProgramIsAssociated) {
  const XdgOpenStub stub;
  const std::string csv = stub.File("202401.CSV");
  stub.Remove();
  stub.OnlyStubFolderOnPath();
  EXPECT_EQ(hx5::ShellOpenFile(csv), hx5::kShellNoAssociation);
  // present but not executable (not even for root)
  stub.Install("exit 0");
  chmod((stub.base() + "bin/xdg-open").c_str(), 0644);
  EXPECT_EQ(hx5::ShellOpenFile(csv), hx5::kShellNoAssociation);
  EXPECT_TRUE(stub.calls().empty());
}

}  // namespace

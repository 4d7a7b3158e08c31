// What the frame's own talk shows, remembered for a test to look at.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/shell/frame_commands.h"

namespace hx5test {

// Stands in for the main window: calls leave their arguments in public lists, counters and flags,
// which a test reads afterwards. Entry i of levels and entry i of lines belong to the same log
// line.
class RecordingFrameView : public hx5console::IFrameView {
 public:
  void ConfigReloaded(int why) override { reloads.push_back(why); }
  void AddLogLine(int level, const std::string& text) override {
    levels.push_back(level);
    lines.push_back(text);
  }
  void AccessResult(bool accepted) override { access.push_back(accepted); }
  // Only the number is kept; the bytes are dropped.
  void CommError(int error, std::span<const std::uint8_t>) override { errors.push_back(error); }
  // Shares the list with CommError, so the order of both is kept; -1 marks a reply error.
  void ReplyError(std::span<const std::uint8_t>) override { errors.push_back(-1); }
  void CancelNotice(int id) override { cancels.push_back(id); }
  void MonitoringEnded() override { ++monitoringEnded; }
  void CloseMainWindow() override { closed = true; }
  void HideMainWindow() override {}
  // The one answer this view gives back, set by the test beforehand.
  int CancelNoticeKind() const override { return cancelKind; }
  void StopScreenSaver() override { ++screenSaverStops; }
  void MissingChangeNotice() override { ++missingChangeNotices; }

  std::vector<int> reloads, errors, cancels, levels;
  std::vector<std::string> lines;
  std::vector<bool> access;
  int monitoringEnded = 0;
  int cancelKind = -1;
  int screenSaverStops = 0;
  int missingChangeNotices = 0;
  bool closed = false;
};

}  // namespace hx5test

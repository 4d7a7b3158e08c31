// The frame's texts for a failed exchange: by the telegram (the frame's own
// and the fetch's), else by the mode and tab the operator is on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hx5console {

// Where the operator is when a reply fails.
struct ReplyErrorContext {
  int mode = 0;
  int tab = 0;
  int authFailures = 0;   // of the access-code check, 0-2
  bool cancelled = false;  // the operator cancelled the fetch
  bool timeout = false;    // error 4: no reply
  bool wizardOpen = false;
};

struct ReplyErrorText {
  // Empty: nothing is shown.
  std::string text;
  // The request-blocking flag is cleared again (the security and self-test
  // tabs go on after their error).
  bool unblock = false;
  // Set the authentication failures to this (-1: leave them).
  int authFailuresAfter = -1;
};

// The whole text for id and status, status line included.
ReplyErrorText ReplyErrorMessage(int id, std::uint8_t status, const ReplyErrorContext& where);

// The communication error's texts (error 2 or 5; 4 goes the reply-error way).
std::string CommErrorMessage(int id);
bool CommErrorIsFatal(int id);

// The change notice did not come.
std::string MissingChangeNoticeMessage();

// The cancel notice's message; mode display follows where returnsToDisplay.
struct CancelNoticeText {
  std::string text;
  bool returnsToDisplay = false;
};
CancelNoticeText CancelNoticeMessage(int id, bool treeEmpty, int mode, int tab);

}  // namespace hx5console

// Controller.log in the folder "CONTROLLER" of a member's program folder:
// one line for each decision of the start-up reconciliation of the
// controller list, each beginning with the local time. Lines end in CR LF.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace hx5::member {

// "2004/11/09 08:05:03": year, month, day, hour, minute, second of the
// local time.
std::string ControllerLogTime(std::time_t when);

// Appends "<time> <text>" (the time from the process's time source) to
// Controller.log in folder, making the file when it is missing. A file that
// cannot be written loses the line (logged).
void AppendControllerLogLine(const std::string& folder, std::string_view text);

}  // namespace hx5::member

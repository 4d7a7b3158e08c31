// The execute, dispatch and build bodies of the telegram ids the service
// serves, one file per family of ids. Registered once at start, before
// the control opens its telegram socket.
#pragma once

namespace hx5m {

void RegisterServiceTelegramBodies();

}  // namespace hx5m

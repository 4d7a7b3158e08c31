// Marks what libhxaact_ui.so offers to the window programs; everything
// else stays inside the library.
#pragma once

#define HXAACT_UI_EXPORT __attribute__((visibility("default")))

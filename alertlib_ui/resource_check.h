// Whether the calling program has enough memory (or, on Windows 9x, free
// resources) for what it is about to do.
#pragma once

#include <cstdint>
#include <optional>

#include "alertlib_ui/calling_program.h"

namespace hx5ui {

enum class Verdict {
  kGoOn,    // enough: 1 without a dialog
  kRefuse,  // cannot be told: 0 without a dialog
  kWarn,    // the user decides in dialog 2000
};

struct ResourceRequest {
  int when = 0;  // 0 start, 1 operation; others always warn
  long fromKb = 0;
  long toKb = 0;
  bool general = false;  // the program's fixed need instead of a page pair
};

Verdict JudgeFreeMemory(const ResourceRequest& request, const CallingProgram& program,
                        std::optional<std::uint64_t> freeKb);

// Percent free of the three Windows 9x resource heaps.
struct Win9xResources {
  int system = 0;
  int user = 0;
  int gdi = 0;
};

// kind 0 system, 1 USER, 2 GDI. Unreadable resources warn.
Verdict JudgeWin9xResources(int when, long from, long to, int kind, const std::optional<Win9xResources>& free);

// This system has no such resources: always nullopt.
std::optional<Win9xResources> ReadWin9xResources();

}  // namespace hx5ui

#include "alertlib_ui/resource_check.h"

namespace hx5ui {

namespace {

// An operation may use this much of what the program needs before warning.
constexpr long long kGeneralMarginKb = 3000;
constexpr int kStartPercent = 18;

// to - from when it is positive; 0 otherwise. Never overflows.
std::uint64_t Growth(long from, long to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

}  // namespace

Verdict JudgeFreeMemory(const ResourceRequest& request, const CallingProgram& program,
                        std::optional<std::uint64_t> freeKb) {
  if (!freeKb) return Verdict::kRefuse;
  const std::uint64_t free = *freeKb;
  if (request.when == 0) return free >= program.startNeedKb ? Verdict::kGoOn : Verdict::kWarn;
  if (request.when != 1) return Verdict::kWarn;
  if (request.general) {
    // A program without a fixed need below the margin is always asked.
    const long long need = program.generalNeedKb - kGeneralMarginKb;
    return need >= 0 && free > static_cast<std::uint64_t>(need) ? Verdict::kGoOn : Verdict::kWarn;
  }
  if (request.toKb < request.fromKb) return Verdict::kGoOn;
  return free > Growth(request.fromKb, request.toKb) ? Verdict::kGoOn : Verdict::kWarn;
}

Verdict JudgeWin9xResources(int when, long from, long to, int kind, const std::optional<Win9xResources>& free) {
  if (!free) return Verdict::kWarn;
  if (when == 0) {
    const bool allAbove = free->system > kStartPercent && free->user > kStartPercent && free->gdi > kStartPercent;
    return allAbove ? Verdict::kGoOn : Verdict::kWarn;
  }
  if (when != 1) return Verdict::kWarn;
  int value = 0;
  switch (kind) {
    case 0: value = free->system; break;
    case 1: value = free->user; break;
    case 2: value = free->gdi; break;
    default: return Verdict::kWarn;
  }
  return value >= 0 && static_cast<std::uint64_t>(value) > Growth(from, to) ? Verdict::kGoOn : Verdict::kWarn;
}

std::optional<Win9xResources> ReadWin9xResources() { return std::nullopt; }

}  // namespace hx5ui

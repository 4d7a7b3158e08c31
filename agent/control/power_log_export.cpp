/*
 * Two exports stand behind one interface: one refuses each request with kNoFile, the other owns a
 * power log, registers it with SetControlPowerLog while it lives and hands the month on in a
 * payload.
 */
#include "agent/control/power_log_export.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "agent/alerts/control_power_log.h"
#include "agent/alerts/live_power_log_texts.h"
#include "agent/alerts/power_log.h"

namespace {

class NoPowerLog final : public CHx5mPowerLogExport {
 public:
  int ExportPowerLogText(std::string_view /*month*/) override { return kNoFile; }
};

class ServicePowerLog final : public CHx5mPowerLogExport {
 public:
  // texts_ is declared before log_, so it exists when its address goes into the services and
  // outlives log_ on destruction. That address and the registered &log_ point into this object,
  // which is why copying is deleted.
  ServicePowerLog() : log_(ServicesOver(texts_)) { hx5m::SetControlPowerLog(&log_); }
  ~ServicePowerLog() override { hx5m::SetControlPowerLog(nullptr); }
  ServicePowerLog(const ServicePowerLog&) = delete;
  ServicePowerLog& operator=(const ServicePowerLog&) = delete;

  // The request's month goes in the field the power log reads it from.
  int ExportPowerLogText(std::string_view month) override {
    std::array<std::uint8_t, CHx5mPowerLog::kMonthPayload> payload{};
    // A longer month is cut to the field size; a shorter one leaves zeros behind it, since the
    // payload starts zeroed.
    const std::size_t size = std::min(month.size(), CHx5mPowerLog::kMonthFieldSize);
    std::copy_n(month.begin(), size, payload.begin() + CHx5mPowerLog::kMonthField);
    return log_.ExportPowerLogText(payload);
  }

 private:
  // The default machine name and clock; the texts of the live manager.
  static CHx5mPowerLog::Services ServicesOver(const CHx5mPowerLogTexts& texts) {
    CHx5mPowerLog::Services services;
    services.texts = &texts;
    return services;
  }

  CHx5mLivePowerLogTexts texts_;
  CHx5mPowerLog log_;
};

}  // namespace

std::shared_ptr<CHx5mPowerLogExport> PowerLogExportStandIn() { return std::make_shared<NoPowerLog>(); }

std::shared_ptr<CHx5mPowerLogExport> DefaultPowerLogExport() { return std::make_shared<ServicePowerLog>(); }

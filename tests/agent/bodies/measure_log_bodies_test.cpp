// The measurement-log telegrams run on the log thread and hand their
// payload to its operations; on any other thread no log runs and they are
// not served.
#include "agent/bodies/measure_log_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/bodies/body_fields.h"
#include "agent/logs/log_measure.h"
#include "support/scoped_time_zone.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;

// The log is built without a thread of its own. Each test executes its telegram on the test's
// thread and passes the log to Execute as the thread it runs on, so results can be checked as soon
// as Run returns.
class MeasureLogBodies : public BodiesTest {
 protected:
  void SetUp() override {
    BodiesTest::SetUp();
    // The log gets the fixture's configuration, a meter reader that returns nothing and a post to
    // the control that reports success without delivering, so a test depends on neither a UPS nor
    // a control.
    CHx5mLogMeasure::Services services;
    services.config = config_.get();
    services.readMeters = [] { return std::optional<hx5::ups::UpsMeterSets>(); };
    services.postToControl = [](std::uint32_t, std::uint64_t, std::int64_t) { return true; };
    log_ = std::make_unique<CHx5mLogMeasure>(0, services);
  }
  void TearDown() override {
    // The log was given a bare pointer to the configuration, so it is destroyed before the base
    // fixture takes down its own state.
    log_.reset();
    BodiesTest::TearDown();
  }
  // Executes the request on thread (the log's, unless told otherwise).
  std::unique_ptr<CHx5mTelegramOfId> Run(std::uint8_t id, std::vector<std::uint8_t> payload, bool* result,
                                         CHx5mSeqBase* thread = nullptr) {
    auto telegram = Receive({.id = id, .payload = std::move(payload)});
    *result = telegram->Execute(thread != nullptr ? *thread : *log_);
    // The executed telegram is itself the reply: its result code and payload are read from the
    // same object.
    return telegram;
  }
  // Builds the 96-byte settings payload with the rate at 0 and the days at 4. A negative value
  // goes through as its unsigned pattern, so -1 is sent as 0xFFFFFFFF.
  static std::vector<std::uint8_t> Settings(std::int32_t rate, std::int32_t days) {
    std::vector<std::uint8_t> payload(96, 0);
    fields::WriteU32(payload.data(), 0, static_cast<std::uint32_t>(rate));
    fields::WriteU32(payload.data(), 4, static_cast<std::uint32_t>(days));
    return payload;
  }

  std::unique_ptr<CHx5mLogMeasure> log_;
};

TEST_F(MeasureLogBodies, SettingsOutsideTheirRangesAreRefusedByTheLog) {
  // The stored rate of 10 occurs in none of the pairs below, so a refused pair that was stored
  // after all would show in the rate.
  config_->SetU32(Config::kMeasureLogRateField, 10);
  config_->SetU32(Config::kMeasureLogDaysField, 7);
  for (const auto& [rate, days] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {60, 7}, {1, 10000}, {-1, 7}, {1, -1}}) {
    SCOPED_TRACE(testing::Message() << rate << ", " << days);
    bool result = true;
    const auto reply = Run(90, Settings(rate, days), &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(reply->GetResult(), 3);
  }
  EXPECT_EQ(config_->GetU32(Config::kMeasureLogRateField), 10u);
  EXPECT_EQ(config_->GetU32(Config::kMeasureLogDaysField), 7u);
}

TEST_F(MeasureLogBodies, WithoutALogTheLogsTelegramsAreNotServed) {
  // A plain sequence stands in for the control; it is not the log, which is what the telegrams
  // must notice.
  CHx5mSeqBase control;
  for (const auto& [id, size] : std::vector<std::pair<std::uint8_t, std::size_t>>{
           {89, 96}, {90, 96}, {91, 0}, {92, 568}, {93, 480}}) {
    bool result = true;
    // Telegram 90 carries a rate and days that are not among the refused pairs, so its answer of 1
    // comes from the thread; refused settings would answer 3.
    const auto reply = Run(id, id == 90 ? Settings(1, 7) : std::vector<std::uint8_t>(size, 0), &result, &control);
    EXPECT_FALSE(result) << int(id);
    EXPECT_EQ(reply->GetResult(), 1) << int(id);
  }
}

TEST_F(MeasureLogBodies, AnEmptyLogHasNoRecords) {
  // The 0xEE filling makes sure that the zero at offset 4 was written by the log and did not
  // arrive with the request.
  std::vector<std::uint8_t> request(568, 0xEE);
  fields::WriteU32(request.data(), 0, 1000);
  bool result = false;
  const auto reply = Run(92, request, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(fields::ReadU32(reply->Payload(), 4), 0u) << "records";
}

TEST_F(MeasureLogBodies, SettingsAreReadWithTheZoneOfTheLocalTime) {
  config_->SetU32(Config::kMeasureLogRateField, 10);
  config_->SetU32(Config::kMeasureLogDaysField, 7);
  for (const char* zone : {"JST-9", "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(zone);
    hx5test::ScopedTimeZone tz(zone);
    bool result = false;
    const auto reply = Run(89, Pattern(96), &result);
    EXPECT_TRUE(result);
    const auto payload = PayloadOf(*reply);
    EXPECT_EQ(fields::ReadU32(payload.data(), 0), 10u);
    EXPECT_EQ(fields::ReadU32(payload.data(), 4), 7u);
    EXPECT_EQ(fields::ReadU32(payload.data(), 8), 0u);
    const std::uint32_t now = fields::ReadU32(payload.data(), 12);
    // The clock is read twice, once for the reply and once here, so a few seconds may lie between.
    EXPECT_NEAR(now, hx5m::bodies::Now(), 5);
    char expected[81] = {};
    const std::time_t t = now;
    std::tm local{};
    localtime_r(&t, &local);
    // The expected name is worked out at run time in the same zone, so the last zone passes as CET
    // in winter and as CEST in summer.
    std::strftime(expected, sizeof expected, "%Z", &local);
    EXPECT_EQ(fields::ReadText(payload.data(), 16, 80), expected);
    // The text field runs from 16 to the end of the 96 bytes. After "JST", bytes 19 to 95 must all
    // be zero.
    EXPECT_TRUE(std::all_of(payload.begin() + 16 + std::strlen(expected), payload.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(MeasureLogBodies, TimesBecomeTheServicesLocalTime) {
  hx5test::ScopedTimeZone tz("JST-9");
  // 480 bytes are 40 entries of 12: the time in seconds in the first four, the local time in the
  // other eight. Entry 39 therefore starts at 468.
  std::vector<std::uint8_t> request(480, 0);
  // Entry 0: 2024-02-29 23:59:58 UTC = 2024-03-01 08:59:58 JST, a Friday.
  fields::WriteU32(request.data(), 0, 1709251198);
  // The last byte of entry 0 lies behind the weekday and must come back unchanged.
  request[11] = 0x77;
  // Entry 1 is empty, with bytes of its own.
  for (std::size_t i = 16; i < 24; ++i) request[i] = 0x33;
  // Entry 39: 1970-01-01 00:00:01 UTC.
  fields::WriteU32(request.data(), 39 * 12, 1);
  bool result = false;
  const auto reply = Run(93, request, &result);
  EXPECT_TRUE(result);
  const auto payload = PayloadOf(*reply);
  const std::vector<std::uint8_t> first(payload.begin() + 4, payload.begin() + 12);
  // The year counts from 1900 and the month from 0, so March 2024 is 124 and 2; the weekday counts
  // from Sunday as 0, which makes Friday 5.
  EXPECT_EQ(first, (std::vector<std::uint8_t>{124, 2, 1, 8, 59, 58, 5, 0x77}));
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 12, payload.begin() + 24),
            std::vector<std::uint8_t>(request.begin() + 12, request.begin() + 24))
      << "an empty entry stays as it came";
  const std::vector<std::uint8_t> last(payload.begin() + 39 * 12 + 4, payload.begin() + 39 * 12 + 11);
  // Nine hours ahead of UTC, the first second of 1970 is 09:00:01 on a Thursday, weekday 4. Only a
  // zero time counts as empty, so 1 is converted.
  EXPECT_EQ(last, (std::vector<std::uint8_t>{70, 0, 1, 9, 0, 1, 4}));
}

}  // namespace

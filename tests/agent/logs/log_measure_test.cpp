// The measurement-log thread in this process: against the real UPS link
// thread and the UPS simulator on a pty, and on its own with meters of the
// test's. The wall clock of lines and file names is the test's; the
// thread's timers run on real time and never fire within a test (their
// period is minutes), so the test posts the rate timer's message itself.
#include "agent/logs/log_measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/state/service_state.h"
#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "platform/thread_messages.h"
#include "support/pty_line.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Config = CHx5mConfigData;

// The top byte is cast to unsigned before its shift: promoted to int, a byte of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
// Least significant byte first, the order U32 reads: 10 becomes 0A 00 00 00. Negative settings
// pass through as their two's complement bits.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Polls in steps of 20 ms and counts the sleeps, not the time pred itself takes, so a slow pred
// stretches the wait beyond waitMs.
template <class Pred>
bool WaitUntil(Pred pred, int waitMs) {
  for (int waited = 0; waited < waitMs; waited += 20) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the last sleep; with a waitMs of 0 this is the whole check.
  return pred();
}

// The search goes on one character after each hit, so overlapping hits would count separately; the
// line ending counted here cannot overlap itself.
std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class LogMeasureTest : public testing::Test {
 protected:
  // The members are built before this body runs, so the cache is emptied with the test's time zone
  // and temporary root already in place. Communication type and port are what the link thread
  // needs to find its line.
  LogMeasureTest() : zone_("JST-9") {
    ResetSystemInfoCache();
    config_.SetU8(Config::kCommunicationTypeField, Config::kXcpLink);
    config_.SetText(Config::kUpsPortField, Config::kPortTextSize, "COM1");
  }
  // The log goes first because its meter function may refer to the link. Both threads end before
  // config_, model_ and the posts they use are destroyed.
  ~LogMeasureTest() override {
    log_.reset();
    link_.reset();
    ResetSystemInfoCache();
  }

  // Starts the log with the given source of meters and returns once its first step and the start
  // are handled. The messages for the control are recorded under a lock, since they arrive from
  // another thread than the test's. A failed ASSERT leaves this function, not the calling test.
  void StartLog(std::function<std::optional<hx5::ups::UpsMeterSets>()> readMeters) {
    CHx5mLogMeasure::Services services;
    services.config = &config_;
    services.readMeters = std::move(readMeters);
    services.postToControl = [this](std::uint32_t message, std::uint64_t, std::int64_t) {
      std::lock_guard hold(postsMutex_);
      posts_.push_back(message);
      return true;
    };
    // The clock is read when the log asks for it, so moving now_ forward takes effect with the
    // next message posted.
    services.clock = [this] { return now_.load(); };
    log_ = std::make_unique<CHx5mLogMeasure>(0, std::move(services));
    ASSERT_TRUE(log_->CreateThread());
    // The first step (posted as the thread starts) posts the start: three
    // rounds through the queue see both handled.
    for (int i = 0; i < 3; ++i) OnLogThread([] { return 0; });
  }
  // The link gets the same config_ as the log and a model record of its own. Its posts to the
  // control and the self-test are dropped but reported as delivered, so the link goes on as if
  // both were there.
  void StartLink() {
    hx5::ups::UpsLinkServices services;
    services.config = &config_;
    services.model = &model_;
    services.postToControl = [](std::uint32_t, std::uint64_t, std::int64_t, hx5::AttachedObject) { return true; };
    services.postToSelfTest = services.postToControl;
    services.broadcast = [](std::uint32_t) {};
    link_ = std::make_unique<CHx5MProtocol>(0, std::move(services));
    ASSERT_TRUE(link_->CreateThread());
  }

  // Runs operation on the log thread after what was posted before it.
  int OnLogThread(std::function<int()> operation) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
    // The task refers to locals of this function, which the wait below keeps in place until the
    // result is there. EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(hx5::PostThreadTask(log_->GetThreadId(), [&] {
      const int value = operation();
      // The lock covers the notification too: the waiter cannot return and destroy the condition
      // variable before notify_all has finished with it.
      std::lock_guard hold(mutex);
      result = value;
      done.notify_all();
    }));
    std::unique_lock hold(mutex);
    EXPECT_TRUE(done.wait_for(hold, std::chrono::seconds(10), [&] { return result.has_value(); }));
    // -1 stands for a task that did not finish in time; it differs from the results 0 and 3 the
    // tests look for.
    return result.value_or(-1);
  }
  // Returns when the message has been handled, because the empty task queues behind it. Messages
  // which the handler posts in turn may still be waiting then.
  void Post(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0) {
    ASSERT_TRUE(hx5::PostThreadMessage(log_->GetThreadId(), message, wParam, lParam));
    OnLogThread([] { return 0; });  // handled
  }
  std::vector<std::uint32_t> Posts() {
    std::lock_guard hold(postsMutex_);
    return posts_;
  }

  // The day is the local one, so the name depends on the zone the fixture set. tm counts years
  // from 1900 and months from 0: 126 and 11 give 2026 and 12.
  std::string DayFile(std::time_t day) const {
    std::tm local{};
    localtime_r(&day, &local);
    char name[96];
    std::snprintf(name, sizeof name, "MEASURELOG/%04d%02d%02d.VLG", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return temp_.home() + name;
  }
  std::string Text(std::time_t day) const { return hx5test::ReadFileText(DayFile(day)); }
  // The caller writes the local time out as text, so a wrong zone or format in the log shows up as
  // a difference. The one zero added is enough for nine-digit times.
  static std::string Stamp(std::time_t time, const char* text) {
    return std::string("\"") + text + "\",\"" + (time < 1000000000 ? "0" : "") + std::to_string(time) + "\"";
  }

  // Stays ahead of now_: members are initialized in the order of declaration, and the local time
  // now_ starts from needs the zone to be set.
  hx5test::ScopedTimeZone zone_;
  hx5test::TempRoot temp_;
  Config config_;
  CHx5mModelData model_;
  // Atomic because the test moves it while the log thread may read it.
  std::atomic<std::time_t> now_{hx5test::LocalTime(2026, 12, 1, 10, 0, 0)};
  std::mutex postsMutex_;
  std::vector<std::uint32_t> posts_;
  std::unique_ptr<CHx5MProtocol> link_;
  std::unique_ptr<CHx5mLogMeasure> log_;
};

TEST_F(LogMeasureTest, LinesOfTheSimulatedUpsReadBackAsRecords) {
  hx5test::PtyLine line(/*inheritable=*/true);
  // Maps the port name the fixture configured to the slave end of the pty; this has to be in place
  // before the link thread starts and opens the port.
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line.slavePath()));
  auto ups = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                      line.master());
  ASSERT_TRUE(ups->Started());
  ASSERT_EQ(ups->Control("metermap 63 1"), "ok");  // a temperature meter, as a float
  ASSERT_EQ(ups->Control("meter 63 -3.5"), "ok");
  ASSERT_EQ(ups->Control("meter 34 54.32"), "ok");
  StartLink();
  // The link can be up before the meters have been read, so the wait asks for the temperature too.
  // Meter 63 of the simulator arrives as battery entry 13 in hundredths: -3.5 becomes -350.
  ASSERT_TRUE(WaitUntil(
      [&] { return hx5m::IsUpsLinkUp() && link_->GetUpsBatteryMeters().Get(13) == -350; }, 30000));
  EXPECT_EQ(link_->GetUpsBatteryMeters().Get(3), 5430);
  StartLog(CHx5mLogMeasure::MetersOf(*link_));

  // The status monitor's new rate, with the days the control adds.
  const std::time_t t0 = now_;
  Post(CHx5mLogMeasure::kSetSettings, 10, 7);
  EXPECT_EQ(config_.GetU32(Config::kMeasureLogRateField), 10u);
  EXPECT_EQ(config_.GetU32(Config::kMeasureLogDaysField), 7u);
  EXPECT_NE(log_->RateTimerId(), 0u);
  EXPECT_EQ(Posts(), (std::vector<std::uint32_t>{2325, 2243}));
  const std::string stamp0 = Stamp(t0, "2026/12/01 10:00:00");
  // The line shows rounded values: -350 hundredths of a degree become "-4", halves going away from
  // zero, and 5430 becomes "54.3". The frequency is a meter this UPS does not deliver, hence its
  // "NoData".
  const std::string line0 = stamp0 + R"(,"230","230","54.3","NoData","750","-4")" + "\r\n";
  // The first measurement follows the change of settings as a message of its own, so it may come
  // after Post has returned; the third line end shows that it is written.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Text(t0), "\r\n") == 3; }, 5000)) << Text(t0);
  EXPECT_EQ(Text(t0), stamp0 + " \"Log started\"\r\n" + stamp0 + " \"Log rate set to 10 minutes, size 7 days\"\r\n" +
                          line0);

  // A tick of the rate timer, and a note of the control.
  now_ += 600;
  Post(CHx5mLogMeasure::kRateTick);
  // The first parameter picks the note, here number 2, "Power failure". A time of 0 in the second
  // stands for the present clock.
  Post(CHx5mLogMeasure::kWriteNote, 2, 0);
  const std::string stamp1 = Stamp(t0 + 600, "2026/12/01 10:10:00");
  EXPECT_EQ(Text(t0).substr(Text(t0).find(line0) + line0.size()),
            stamp1 + R"(,"230","230","54.3","NoData","750","-4")" + "\r\n" + stamp1 + " \"Power failure\"\r\n");

  // The console reads them back.
  Bytes request(CHx5mLogMeasure::kRecordsPayload, 0);
  // The first four bytes of the request are the start time; the reply puts the clock's time in
  // their place and the number of records behind it.
  PutU32(request.data(), static_cast<std::uint32_t>(t0));
  ASSERT_EQ(OnLogThread([&] { return log_->ReadRecords(request); }), 0);
  EXPECT_EQ(U32(request.data()), static_cast<std::uint32_t>(now_));
  // Five lines but four records: the note about the new rate has free text and is no record.
  ASSERT_EQ(U32(request.data() + 4), 4u);
  // Records follow the 8-byte head, each 28 bytes long: a time and six values of 4 bytes. Value 0
  // of record 3 is at 8 + 84 + 4 = 96.
  const auto Value = [&](int record, int value) {
    return static_cast<std::int32_t>(U32(request.data() + 8 + 28 * record + 4 + 4 * value));
  };
  EXPECT_EQ(U32(request.data() + 8), static_cast<std::uint32_t>(t0));
  EXPECT_EQ(Value(0, 0), static_cast<std::int32_t>(0x80000001u));  // "Log started"
  // The values come from the text of the file, so its rounding stays in them: the -350 of the
  // meter was written as "-4" and returns as -400.
  for (int record : {1, 2}) {
    EXPECT_EQ(Value(record, 0), 23000);
    EXPECT_EQ(Value(record, 2), 5430);
    EXPECT_EQ(Value(record, 3), static_cast<std::int32_t>(0x80000007u));
    EXPECT_EQ(Value(record, 5), -400);
  }
  EXPECT_EQ(U32(request.data() + 8 + 28 * 3), static_cast<std::uint32_t>(t0 + 600));
  // A note fills all six values with its code, 0x80000001 plus the note's number: number 2 gives
  // 0x80000003.
  for (int value = 0; value < 6; ++value) EXPECT_EQ(Value(3, value), static_cast<std::int32_t>(0x80000003u));

  // Refused settings change nothing.
  const std::string before = Text(t0);
  struct Refused {
    std::int32_t rate, days;
  };
  // One value is out of range in each pair while the other is acceptable, so rate and days are
  // each shown to be checked on their own and at both ends.
  for (const Refused r : {Refused{60, 7}, Refused{-1, 7}, Refused{10, 10000}, Refused{10, -1}}) {
    Bytes settings(CHx5mLogMeasure::kSettingsPayload, 0);
    PutU32(settings.data(), static_cast<std::uint32_t>(r.rate));
    PutU32(settings.data() + 4, static_cast<std::uint32_t>(r.days));
    EXPECT_EQ(OnLogThread([&] { return log_->ChangeSettings(settings); }), 3) << r.rate << " " << r.days;
  }
  Post(CHx5mLogMeasure::kSetSettings, 0xFFFFFFFFu, 7);  // -1 minutes from the status monitor
  EXPECT_EQ(config_.GetU32(Config::kMeasureLogRateField), 10u);
  EXPECT_EQ(config_.GetU32(Config::kMeasureLogDaysField), 7u);
  EXPECT_EQ(Text(t0), before);
  // Still the two posts of the accepted change: the control hears nothing of a refusal, which
  // shows in the diagnostic log instead.
  EXPECT_EQ(Posts().size(), 2u);
  EXPECT_NE(temp_.DiagLogText().find("rate -1 minutes, 7 days refused"), std::string::npos);

  // The UPS goes: no values.
  ups->Kill();
  // The link needs some time to notice the silence. A tick before that could still write the last
  // values.
  ASSERT_TRUE(WaitUntil([] { return !hx5m::IsUpsLinkUp(); }, 30000));
  now_ += 600;
  Post(CHx5mLogMeasure::kRateTick);
  const std::string stamp2 = Stamp(t0 + 1200, "2026/12/01 10:20:00");
  EXPECT_EQ(Text(t0).substr(before.size()),
            stamp2 + R"(,"NoData","NoData","NoData","NoData","NoData","NoData")" + "\r\n");

  // Another UPS on the line, without a temperature meter.
  ups = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                 line.master());
  ASSERT_TRUE(ups->Started());
  ASSERT_EQ(ups->Control("meter 34 54.32"), "ok");
  // Polls alone would go on with the first UPS's meter map: a new link
  // identifies the UPS anew.
  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kDropLink));
  // Waits for the temperature to be gone as well as for the voltage, since values of the first UPS
  // could otherwise satisfy the check.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // One copy per round, so that both entries are judged from the same reading.
        const hx5::ups::UpsMeterSet battery = link_->GetUpsBatteryMeters();
        return hx5m::IsUpsLinkUp() && battery.Get(3) == 5430 && !battery.Get(13);
      },
      30000));
  now_ += 600;
  const std::string withoutTemperature = Text(t0);
  Post(CHx5mLogMeasure::kRateTick);
  EXPECT_EQ(Text(t0).substr(withoutTemperature.size()),
            Stamp(t0 + 1800, "2026/12/01 10:30:00") + R"(,"230","230","54.3","NoData","750","NoData")" + "\r\n");

  // Eight days on: of the days before, the six previous stay.
  for (int day = 1; day <= 7; ++day) hx5test::WriteFileText(DayFile(t0 + day * 86400), "\"x\",\"1\" \"Install\"\r\n");
  // A day of zeros is no date, yet the name has the form of a day file and is removed as too old.
  // The name readme.vlg has not, and stays.
  hx5test::WriteFileText(temp_.home() + "MEASURELOG/19000000.VLG", "");
  hx5test::WriteFileText(temp_.home() + "MEASURELOG/readme.vlg", "kept");
  // The clock is now on day 8. Seven days are kept with today counted in, so days 2 to 8 remain;
  // the tick writes the file of day 8 itself.
  now_ += 8 * 86400;
  Post(CHx5mLogMeasure::kRateTick);
  for (int day = 0; day <= 8; ++day) {
    EXPECT_EQ(stdfs::exists(DayFile(t0 + day * 86400)), day >= 2) << "day " << day;
  }
  EXPECT_FALSE(stdfs::exists(temp_.home() + "MEASURELOG/19000000.VLG"));
  EXPECT_TRUE(stdfs::exists(temp_.home() + "MEASURELOG/readme.vlg"));
}

TEST_F(LogMeasureTest, StartStopSettingsAndTheConsolesOtherRequests) {
  // Set before the thread starts, because its first step takes the rate from here.
  config_.SetU32(Config::kMeasureLogRateField, 5);
  config_.SetU32(Config::kMeasureLogDaysField, 3);
  hx5::ups::UpsMeterSets sets;
  // With the battery voltage as the one meter present, the line further down has "55.0" for 5496
  // and "NoData" in the other places.
  sets.battery.Set(3, 5496);
  StartLog([sets] { return std::optional<hx5::ups::UpsMeterSets>(sets); });
  const std::time_t t0 = now_;
  const std::string stamp = Stamp(t0, "2026/12/01 10:00:00");
  // The first step starts the log at the configured rate.
  EXPECT_EQ(Text(t0), stamp + " \"Log started\"\r\n");
  EXPECT_NE(log_->RateTimerId(), 0u);

  // Filled with a pattern, so that a zero found afterwards was written by the call and not left
  // from the start.
  Bytes settings(CHx5mLogMeasure::kSettingsPayload, 0xAA);
  ASSERT_EQ(OnLogThread([&] { return log_->ReadSettings(settings); }), 0);
  EXPECT_EQ(U32(settings.data()), 5u);
  EXPECT_EQ(U32(settings.data() + 4), 3u);
  EXPECT_EQ(U32(settings.data() + 8), 0u);
  EXPECT_EQ(U32(settings.data() + 12), static_cast<std::uint32_t>(t0));
  // Read as a C string from offset 16: this also shows that the terminating zero was written over
  // the pattern.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.data()) + 16), "JST");

  // The console turns the log off; a rate of 0 stops the lines.
  PutU32(settings.data(), 0);
  PutU32(settings.data() + 4, 0);
  std::string turnedOff;
  // The file is read within the same task. The tick that deletes it is queued behind, and from the
  // test's thread the file could already be gone.
  ASSERT_EQ(OnLogThread([&] {
              const int result = log_->ChangeSettings(settings);
              turnedOff = Text(t0);
              return result;
            }),
            0);
  EXPECT_EQ(turnedOff, stamp + " \"Log started\"\r\n" + stamp + " \"Log turned off\"\r\n");
  EXPECT_EQ(Posts(), (std::vector<std::uint32_t>{2325, 2243}));
  // The immediate tick: with 0 days every day file goes, today's too.
  OnLogThread([] { return 0; });
  EXPECT_EQ(log_->RateTimerId(), 0u);
  EXPECT_FALSE(stdfs::exists(DayFile(t0)));

  // Turning the log on again starts a fresh file, as the earlier one was deleted. The tick of this
  // change is queued before the stop, so the measurement line stands ahead of "Log stopped".
  PutU32(settings.data(), 1);
  PutU32(settings.data() + 4, 2);
  ASSERT_EQ(OnLogThread([&] { return log_->ChangeSettings(settings); }), 0);
  Post(CHx5mLogMeasure::kStopLog);
  EXPECT_EQ(log_->RateTimerId(), 0u);
  EXPECT_EQ(Text(t0), stamp + " \"Log started\"\r\n" + stamp + " \"Log rate set to 1 minutes, size 2 days\"\r\n" +
                          stamp + R"(,"NoData","NoData","55.0","NoData","NoData","NoData")" + "\r\n" + stamp +
                          " \"Log stopped\"\r\n");
  Post(CHx5mLogMeasure::kWriteNote, 11, 0);  // no such note
  // A time in the second parameter decides both the stamp and the day file: the note goes to the
  // file of November 30.
  Post(CHx5mLogMeasure::kWriteNote, 7, static_cast<std::int64_t>(t0 - 86400));
  EXPECT_EQ(Text(t0 - 86400), Stamp(t0 - 86400, "2026/11/30 10:00:00") + " \"Install\"\r\n");

  // Local times of the console's entries; empty ones stay.
  Bytes times(CHx5mLogMeasure::kLocalTimePayload, 0x77);
  // There are 40 entries of 12 bytes, a time and 8 bytes for the result; a time of 0 marks an
  // empty one.
  for (std::size_t k = 0; k < 40; ++k) PutU32(times.data() + 12 * k, 0);
  PutU32(times.data(), static_cast<std::uint32_t>(hx5test::LocalTime(2027, 3, 4, 5, 6, 7)));
  PutU32(times.data() + 12 * 39, static_cast<std::uint32_t>(t0));
  ASSERT_EQ(OnLogThread([&] { return log_->ConvertTimes(times); }), 0);
  // Year from 1900, month from 0, day, hour, minute, second and weekday from Sunday as 0: March 4,
  // 2027 is a Thursday, 4. The eighth byte is left as it was.
  EXPECT_EQ(Bytes(times.begin() + 4, times.begin() + 12), (Bytes{127, 2, 4, 5, 6, 7, 4, 0x77}));
  EXPECT_EQ(Bytes(times.begin() + 12 * 39 + 4, times.end()), (Bytes{126, 11, 1, 10, 0, 0, 2, 0x77}));
  EXPECT_EQ(Bytes(times.begin() + 16, times.begin() + 24), Bytes(8, 0x77));

  // Clearing deletes every day file, and nothing else.
  temp_.WriteHomeFile("MEASURELOG/other.txt", "x");
  // Clearing goes by the extension in either case and asks for no date in the name, unlike the
  // removal of old days.
  temp_.WriteHomeFile("MEASURELOG/old.vlg", "x");
  EXPECT_EQ(OnLogThread([&] { return log_->ClearFiles(); }), 0);
  EXPECT_FALSE(stdfs::exists(DayFile(t0)));
  EXPECT_FALSE(stdfs::exists(DayFile(t0 - 86400)));
  EXPECT_FALSE(stdfs::exists(temp_.home() + "MEASURELOG/old.vlg"));
  EXPECT_TRUE(stdfs::exists(temp_.home() + "MEASURELOG/other.txt"));

  Bytes future(CHx5mLogMeasure::kRecordsPayload, 0);
  // A start one minute after the clock is refused with 3, and the record count remains 0.
  PutU32(future.data(), static_cast<std::uint32_t>(t0 + 60));
  EXPECT_EQ(OnLogThread([&] { return log_->ReadRecords(future); }), 3);
  EXPECT_EQ(U32(future.data() + 4), 0u);
}

}  // namespace

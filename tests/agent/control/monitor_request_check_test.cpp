// The shape a status-monitor request must have before the control reads
// it: the data size of its code and the texts that must end in their
// place; and the port names the requests and the configuration carry.
#include "agent/control/monitor_request_check.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/ipc/ipc_data.h"

namespace {

using hx5m::control::CheckMonitorRequest;
using hx5m::control::ComPortNumber;
using hx5m::control::RequestCheck;

// The last three members have defaults, so a row that should pass can stop after its size and
// still expects kOk.
struct Case {
  const char* what;
  std::uint32_t code;
  std::uint32_t size;
  // A field filled without its NUL: offset and length (0: none).
  std::size_t filledAt = 0;
  std::size_t filledSize = 0;
  RequestCheck expected = RequestCheck::kOk;
};

TEST(MonitorRequestCheckTest, SizesAndTextsAreCheckedByCode) {
  // Every row for an unterminated text has the right size for its code, so that the size check
  // can't be what refuses it. The filled ranges stay inside the record: for 2244 the last one runs
  // from 180 for 234 bytes, which ends exactly at 414.
  const Case cases[] = {
      {"status poll with any data", 2232, 7},
      {"timings of the whole table", 2227, 40960},
      {"timings one byte short", 2227, 40959, 0, 0, RequestCheck::kWrongSize},
      {"schedule one byte long", 2228, 731037, 0, 0, RequestCheck::kWrongSize},
      {"assignment: the start of the table", 2229, 33844},
      {"assignment: the whole table", 2229, 40960},
      {"assignment one byte short", 2229, 33843, 0, 0, RequestCheck::kWrongSize},
      {"power-log month", 2236, 12},
      {"power-log month without its end", 2236, 12, 4, 8, RequestCheck::kUnterminatedText},
      {"power-log month, long record", 2236, 13, 0, 0, RequestCheck::kWrongSize},
      {"port names", 2239, 10},
      {"UPS port name without its end", 2239, 10, 0, 5, RequestCheck::kUnterminatedText},
      {"modem port name without its end", 2239, 10, 5, 5, RequestCheck::kUnterminatedText},
      {"port names cut short", 2239, 9, 0, 0, RequestCheck::kWrongSize},
      {"pop-up setting", 2240, 1},
      {"pop-up setting missing", 2240, 0, 0, 0, RequestCheck::kWrongSize},
      {"filter bits", 2241, 2},
      {"filter bits as a long", 2241, 4, 0, 0, RequestCheck::kWrongSize},
      {"measurement interval", 2242, 4},
      {"display order short", 2247, 2, 0, 0, RequestCheck::kWrongSize},
      {"modem test", 2244, 414},
      {"modem test port without its end", 2244, 414, 112, 64, RequestCheck::kUnterminatedText},
      {"modem test text without its end", 2244, 414, 180, 234, RequestCheck::kUnterminatedText},
      {"command test", 2245, 544},
      {"command test line without its end", 2245, 544, 42, 502, RequestCheck::kUnterminatedText},
      {"command test short", 2245, 543, 0, 0, RequestCheck::kWrongSize},
      {"a code of the monitor's own", 2024, 276, 0, 0, RequestCheck::kUnknownCode},
      {"a code past the requests", 2248, 0, 0, 0, RequestCheck::kUnknownCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIpcData record(c.code);
    record.SetDataLength(c.size);
    // With all bytes zero each text ends at its first byte, so a row without a filled field can
    // fail on its code or size alone.
    std::memset(record.Data(), 0, c.size);
    // Only the one field is filled and what follows it stays zero. For 2239 filled at 0 for 5,
    // byte 5 is a NUL again, so a check that searched past the field's own end would wrongly
    // accept the name.
    if (c.filledSize != 0) std::memset(record.Data() + c.filledAt, 'A', c.filledSize);
    EXPECT_EQ(CheckMonitorRequest(record), c.expected);
  }
}

TEST(MonitorRequestCheckTest, APortNumberIsEveryDigitAfterCom) {
  const struct {
    const char* name;
    std::optional<unsigned> number;
  } cases[] = {
      {"COM1", 1u}, {"COM12", 12u}, {"com3", 3u}, {"COM256", 256u},
      {"COM", std::nullopt}, {"COMX", std::nullopt}, {"COM1X", std::nullopt}, {"LPT1", std::nullopt},
      {"COM-1", std::nullopt}, {"", std::nullopt}, {" COM1", std::nullopt},
  };
  // An empty optional equals only another empty one, so "COM1X" read as 1 fails here just as a
  // wrong number would.
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << c.name;
}

}  // namespace

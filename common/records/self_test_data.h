// CHx5mSelfTestData: SETLOG/SELFTEST/HX5SELF.DAT, a ring of the last 100
// battery self-test outcomes. It belongs to the self-test sequence alone.
//
// The count and the newest slot come from the file; values that point
// outside the ring are clamped (and logged) before any slot is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc/ipc_data.h"

struct SelfTestResult {
  std::uint32_t time = 0;  // time_t
  std::uint16_t result = 0;
  std::uint16_t kind = 0;
  std::uint16_t powerState = 0;  // UPS power state

  bool operator==(const SelfTestResult&) const = default;
};

class CHx5mSelfTestData : public CIpcData {
 public:
  static constexpr std::uint32_t kDataLength = 1208;
  static constexpr int kMaxResults = 100;
  static constexpr std::size_t kCountField = 2;   // u16
  static constexpr std::size_t kNewestField = 4;  // u16
  static constexpr std::size_t kResultsField = 8;
  static constexpr std::size_t kResultSize = 12;

  // Empty ring, path: SETLOG/SELFTEST/HX5SELF.DAT in the program folder,
  // whose folders are made when missing.
  CHx5mSelfTestData();

  // Reads the file and clamps a count or newest slot outside the ring.
  bool ReadFile() override;

  int GetCount() const;
  // The n-th oldest result (0 the oldest); a zero result when n is not
  // below the count.
  SelfTestResult GetEntry(int n) const;
  // The newest result; a zero result when the ring is empty.
  SelfTestResult GetLatestEntry() const;
  // Stores a result as the newest; beyond 100 results it replaces the
  // oldest.
  void AddEntry(const SelfTestResult& result);

 private:
  struct Ring {
    int count;
    int newest;
  };
  // Count and newest slot as stored, brought inside the ring; logs when
  // they had to be changed and logIfClamped is set.
  Ring StoredRing(bool logIfClamped) const;
  SelfTestResult ResultAt(int slot) const;
};

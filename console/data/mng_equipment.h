// Reading the six equipment texts, which every node record keeps at
// offsets of its own.
#pragma once

#include <cstddef>

#include "console/data/mng_info.h"
#include "console/data/mng_records.h"

// Offsets only; the field sizes are fixed in ReadEquipment. Positional initialisers depend on this
// member order.
struct EquipmentFields {
  std::size_t place, administrator, user, contact1, contact2, comment;
};

// base shifts all six offsets, so one table serves a part that occurs twice in a record: a place
// offset of 246 with base 1000 reads at 1246.
template <std::size_t N>
EquipmentTexts ReadEquipment(const MngRecordBytes<N>& record, const EquipmentFields& at, std::size_t base = 0) {
  constexpr std::size_t kPlaceSize = 64, kPersonSize = 32, kContactSize = 64;
  return {.place = RecordText(record, base + at.place, kPlaceSize),
          .administrator = RecordText(record, base + at.administrator, kPersonSize),
          .user = RecordText(record, base + at.user, kPersonSize),
          .contact1 = RecordText(record, base + at.contact1, kContactSize),
          .contact2 = RecordText(record, base + at.contact2, kContactSize),
          .comment = RecordText(record, base + at.comment, kContactSize)};
}

// The mirror's accessors of the domain, the workgroup and their
// controllers (levels 0-3). This system fetches neither record, so they
// answer as missing until a service sends them; the layouts are kept so
// the tree and the pages ask in one way for every level.
#include <cstdint>

#include "console/data/mng_data.h"
#include "console/data/mng_equipment.h"

namespace {

// Counted from the start of a controller's part, not of the record, so both controllers of a
// record share them.
constexpr std::size_t kEquipmentName = 196, kEquipmentNameSize = 50, kOsName = 90, kSoftware = 115,
                      kEquipmentSoftware = 335, kSystemTextSize = 25, kEquipmentAddress = 360,
                      kEquipmentAddressSize = 32;
// Positional, in the member order of EquipmentFields: place, administrator, user, contact1,
// contact2, comment. Also counted from the controller's start.
constexpr EquipmentFields kControllerEquipment{246, 392, 424, 456, 520, 584};

std::size_t Controller(CNodeKey key, std::size_t first, std::size_t second) {
  return key.ControllerRecord() == 0 ? first : second;
}

template <std::size_t N>
bool ControllerSummary(const MngRecordBytes<N>& record, std::size_t at, NodeSummary& out) {
  // Any non-zero word counts as present. out.valid is set separately through WordIsOne, so the
  // return value does not stand for it. On false, out is unchanged.
  if (RecordWord(record, at + mng_controller::kValid) == 0) return false;
  out = {.valid = WordIsOne(RecordWord(record, at + mng_controller::kValid)),
         .state = RecordWord(record, at + mng_controller::kState),
         .name = RecordText(record, at + kEquipmentName, kEquipmentNameSize),
         .groupNodeFlag = 0};
  return true;
}

// The software offset is a parameter because domain and workgroup controllers are read from
// different places. The redundant-monitoring text comes back empty for the caller to fill.
template <std::size_t N>
ControllerInfoText ControllerInfo(const MngRecordBytes<N>& record, std::size_t at, std::size_t software) {
  return {.computerName = RecordText(record, at + mng_controller::kComputerName, mng_controller::kComputerNameSize),
          .software = RecordText(record, at + software, kSystemTextSize),
          .osName = RecordText(record, at + kOsName, kSystemTextSize),
          .address = RecordText(record, at + mng_controller::kAddress, mng_controller::kAddressSize),
          .redundantMonitoring = {},
          .equipment = ReadEquipment(record, kControllerEquipment, at)};
}

}  // namespace

bool CMngData::GetDomainSummary(NodeSummary& out) const {
  const MngDomainRecord& domain = block_->domain;
  if (RecordWord(domain, mng_domain::kValid) == 0) return false;
  out = {.valid = WordIsOne(RecordWord(domain, mng_domain::kValid)),
         .state = RecordWord(domain, mng_domain::kState),
         .name = RecordText(domain, mng_domain::kName, 32),
         .groupNodeFlag = 0};
  return true;
}

// Looks only at the chosen controller's valid word, not at the domain's own.
bool CMngData::GetDomainControllerSummary(NodeSummary& out, CNodeKey key) const {
  return ControllerSummary(block_->domain,
                           Controller(key, mng_domain::kFirstController, mng_domain::kSecondController), out);
}

bool CMngData::GetWorkgroupSummary(NodeSummary& out, CNodeKey key) const {
  const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
  // FindWorkgroup checks only the domain's link, so the workgroup's valid word is tested here.
  if (workgroup == nullptr || RecordWord(*workgroup, mng_workgroup::kValid) == 0) return false;
  out = {.valid = WordIsOne(RecordWord(*workgroup, mng_workgroup::kValid)),
         .state = RecordWord(*workgroup, mng_workgroup::kState),
         .name = RecordText(*workgroup, mng_workgroup::kName, 32),
         .groupNodeFlag = 0};
  return true;
}

bool CMngData::GetWorkgroupControllerSummary(NodeSummary& out, CNodeKey key) const {
  const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
  // The null test must come first, as the call after it dereferences the pointer.
  return workgroup != nullptr &&
         ControllerSummary(*workgroup,
                           Controller(key, mng_workgroup::kFirstController, mng_workgroup::kSecondController), out);
}

bool CMngData::GetDomainControllerInfo(ControllerInfoText& out, CNodeKey key) const {
  const MngDomainRecord& domain = block_->domain;
  const std::size_t at = Controller(key, mng_domain::kFirstController, mng_domain::kSecondController);
  if (RecordWord(domain, at + mng_controller::kValid) == 0) return false;
  // Replaces the whole of out, so the redundant-monitoring text can only be set afterwards.
  out = ControllerInfo(domain, at, kSoftware);
  const std::size_t second = mng_domain::kSecondController;
  // Taken from the second controller whichever one the key selects, so both controllers' pages
  // show the same text: its address, or the fixed word when it is not valid.
  out.redundantMonitoring = RecordWord(domain, second + mng_controller::kValid) != 0
                                ? RecordText(domain, second + kEquipmentAddress, kEquipmentAddressSize)
                                : "無効";
  return true;
}

bool CMngData::GetWorkgroupControllerInfo(ControllerInfoText& out, CNodeKey key) const {
  const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
  if (workgroup == nullptr) return false;
  const std::size_t at = Controller(key, mng_workgroup::kFirstController, mng_workgroup::kSecondController);
  if (RecordWord(*workgroup, at + mng_controller::kValid) == 0) return false;
  // The redundant-monitoring text is left as the caller had it.
  std::string redundant = std::move(out.redundantMonitoring);
  // This assignment would empty the redundant-monitoring text, hence the move out before it and
  // back after it. Both failing returns come earlier and leave out untouched.
  out = ControllerInfo(*workgroup, at, kEquipmentSoftware);
  out.redundantMonitoring = std::move(redundant);
  return true;
}

// Unlike GetWorkgroupSummary, this succeeds for a linked workgroup whose valid word is 0 and
// reports that in out.valid.
bool CMngData::GetWorkgroupDetail(WorkgroupDetail& out, int workgroupIndex) const {
  if (workgroupIndex != 0 || GetWorkgroupIndex(0) != 0) return false;
  const MngWorkgroupRecord& workgroup = block_->workgroup;
  out = {.valid = WordIsOne(RecordWord(workgroup, mng_workgroup::kValid)),
         .state = RecordWord(workgroup, mng_workgroup::kState),
         .groupsWithNode = 0,
         .groupsWithoutNode = 0,
         .name = RecordText(workgroup, mng_workgroup::kName, 32)};
  // Only the first member is looked at, and it counts only as group 0 with a valid record. The two
  // counts are therefore 1 and 0, 0 and 1, or both 0.
  if (RecordWord(workgroup, mng_workgroup::kMemberKind) == kMemberGroup &&
      RecordWord(workgroup, mng_workgroup::kMemberIndex) == 0 && FirstValidGroupIndex() == 0) {
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // out.
    ++(RecordWord(block_->group, mng_group::kGroupNodeFlag) != 0 ? out.groupsWithNode : out.groupsWithoutNode);
  }
  return true;
}

// Asks the workgroup's own valid word and not the domain's link, so a name can be returned while
// FindWorkgroup finds nothing.
std::optional<std::string> CMngData::GetWorkgroupName(int workgroupIndex) const {
  const MngWorkgroupRecord& workgroup = block_->workgroup;
  if (workgroupIndex != 0 || RecordWord(workgroup, mng_workgroup::kValid) == 0) return std::nullopt;
  return RecordText(workgroup, mng_workgroup::kName, 32);
}

// The domain's valid word is not consulted, and kMemberEmpty matches a domain without a member.
bool CMngData::IsDomainFirstMember(MngMemberKind kind) const {
  return RecordWord(block_->domain, mng_domain::kMemberKind) == kind;
}

// Without a linked workgroup the answer is false for every kind, kMemberEmpty included.
bool CMngData::IsWorkgroupFirstMember(MngMemberKind kind, CNodeKey key) const {
  const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
  return workgroup != nullptr && RecordWord(*workgroup, mng_workgroup::kMemberKind) == kind;
}

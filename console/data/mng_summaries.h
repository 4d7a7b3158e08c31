// The small display records the mirror's accessors fill for the tree, the
// status bar and the information pages.
#pragma once

#include <string>

struct NodeSummary {
  int valid = 0;  // 1 only when the record's valid word is 1
  int state = 0;  // NodeState
  std::string name;
  int groupNodeFlag = 0;  // groups: 1 when the flag word is 1
};

struct SegmentSummary {
  int valid = 0;
  int state = 0;
  int number = 0;  // 0: the whole UPS
};

struct DeviceSummary {
  int valid = 0;
  int state = 0;
  std::string name;
  int kind = 0;
  int type = 0;
};

struct GroupDetail {
  int valid = 0;
  int state = 0;
  int groupNodeFlag = 0;
  std::string name;
  std::string upsText;  // "product(serial)"
  int memberCount = 0;  // devices of type 13
  int usedSegmentCount = 0;
  int deviceCount = 0;
};

struct WorkgroupDetail {
  int valid = 0;
  int state = 0;
  int groupsWithNode = 0;     // member groups whose group-node flag is set
  int groupsWithoutNode = 0;  // and those whose flag is clear
  std::string name;
};

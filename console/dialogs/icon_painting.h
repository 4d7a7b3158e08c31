// The console's small pictures, painted with QPainter on a 16-unit grid:
// what a node is (its kind) and how it is (its mark), the log's level
// symbols, the toolbar's command symbols and the program's UPS. Which
// picture an id or index shows is the catalogue's business (icons.h).
#pragma once

#include <QImage>

namespace console_icons {

enum class NodeKind {
  kDomain,               // UPS domain: a globe
  kWorkgroup,            // workgroup: three linked screens
  kDomainController,     // server tower with a globe
  kWorkgroupController,  // server tower with linked dots
  kUpsGroup,             // several UPS boxes
  kUps,                  // UPS box with battery mark
  kWholeSegment,         // power strip with all its outlets
  kLoadSegment,          // one outlet plate
  kControllerPc,         // screen with a power bolt
  kMemberPc,             // screen with windows
  kControllerTower,      // server tower with a power bolt
  kControllerRack,       // rack server with a power bolt
  kComputer,             // desktop box under a screen
  kPeripheral,           // printer
  kNetwork,              // hub with ports and cables
  kElectric,             // mains plug
  kOther,                // plain carton
  kWorkstation,          // tower beside a screen
  kLaptop,               // notebook
  kRackCabinet,          // cabinet of rack units
  kStorage,              // disk stack
};

// One mark language for every node: alarm a red "!" badge, caution a yellow
// triangle, power-failure stop a darkened picture with a dark power-off
// badge, operation stopped a grey picture with a stop badge, communication
// stopped a broken link.
enum class NodeMark { kNormal, kAlarm, kCaution, kPowerFailureStop, kOperationStop, kCommunicationStop };

enum class LogSymbol { kInformation, kCaution, kAlarm, kStop };

enum class ToolSymbol { kDisplayMode, kSettingMode, kControlMode, kReconnect, kAccessCode, kProperty, kExit, kHelp };

// All 16 x 16 with a transparent background; a node also larger (size x
// size), for the information pages' pictures and headings.
QImage PaintNode(NodeKind kind, NodeMark mark, int size = 16);
// withoutGroup: the hollow variant for alerts that name no UPS group.
QImage PaintLogSymbol(LogSymbol symbol, bool withoutGroup);
QImage PaintTool(ToolSymbol symbol);
// size x size pixels.
QImage PaintProgramIcon(int size);

}  // namespace console_icons

// The UPS domain's information page (3001) and the workgroup's (3003):
// one report row for the domain's workgroup, and one for the UPS group
// directly under the domain or under the workgroup. This console's tree
// has no domain or workgroup nodes; the pages stand ready for them.
#pragma once

#include <QPointer>

#include "console/data/mng_data.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/label_list_view.h"
#include "console/views/console_page.h"

namespace hx5console {

class CDomainInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x20105;
  explicit CDomainInfoPage(const CMngData& live);
  CDomainInfoPage();

  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& Workgroups() const { return workgroups_; }
  const CLabelListCtrl& Groups() const { return groups_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  const CMngData& live_;
  CLabelListCtrl workgroups_;  // list 2301
  CLabelListCtrl groups_;      // list 2302
};

class CWorkgroupInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x2010C;
  explicit CWorkgroupInfoPage(const CMngData& live);
  CWorkgroupInfoPage();

  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& Groups() const { return groups_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  const CMngData& live_;
  CLabelListCtrl groups_;
  CNodeKey key_;
};

}  // namespace hx5console

// CHx5mUpsStandalonControl: the control of a stand-alone PC, cabled to its
// UPS with no network role: the controller's start-up without the
// telegram socket and the destination list, and the controller's bodies
// for everything else.
#pragma once

#include "agent/control/controller.h"

class CHx5mUpsStandalonControl : public CHx5mRorIzaduvaControl {
 public:
  using CHx5mRorIzaduvaControl::CHx5mRorIzaduvaControl;

  const char* GetClassName() const override { return "CHx5mUpsStandalonControl"; }

 protected:
  void AddRoleSteps() override;
};

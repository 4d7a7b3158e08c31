// The process's live alert manager, held by shared ownership: the control
// may make it anew (alert type change) while the UPS link or the list
// worker still reads the old one, which lives on until its last reader
// lets it go.
#pragma once

#include <memory>

class CHx5mAlertManager;

// Null until the control sets it.
std::shared_ptr<CHx5mAlertManager> GetLiveAlertManager();
void SetLiveAlertManager(std::shared_ptr<CHx5mAlertManager> manager);

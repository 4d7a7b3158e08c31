// The network-message destination list: the logged-on-computers entry
// first, then the names of HX5Bcast.CFG, the targets alert entries send
// to, and the domain and workgroup names of the network neighbourhood,
// each once, at its first place. The refresh runs on the control's worker
// thread every 180 s; it writes the list to HX5Bcast.LST for the console
// and only then hands it to the manager, under the manager's list lock.
#pragma once

#include "platform/netneighbourhood.h"

class CHx5mAlertManager;

// The number of entries of the new list; 0 when HX5Bcast.CFG could not be
// read or HX5Bcast.LST not written, and then the manager keeps its old
// list and the old file stays whole.
int RefreshBroadcastList(CHx5mAlertManager& manager);
int RefreshBroadcastList(CHx5mAlertManager& manager, hx5::NetNeighbourhood& network);

// The control's worker: the process's live manager, held for the whole
// refresh so that a renewal of the manager cannot free it underneath; 0
// without one.
int RefreshLiveBroadcastList();

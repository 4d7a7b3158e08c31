/*
 * Provides two process-wide holders, each built on first use.
 */
#include "console/data/mng_holders.h"

CMngData& LiveMngData() {
  static CMngData live;
  return live;
}

CMngData& WorkingMngData() {
  static CMngData working;
  return working;
}

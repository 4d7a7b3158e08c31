// The access-code change of a manager (197): the old code must match
// access-code record 0 before the new one replaces it. The control runs
// it once it holds exclusive-use slot 1 for the requester.
#pragma once

namespace hx5m {

void RegisterAccessCodeChangeBodies();

}  // namespace hx5m

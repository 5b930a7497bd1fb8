#pragma once

#include "bridge/page_bridge.h"
#include "shell/grants/grant_tables.h"

namespace qos::bridge {

// The dispatcher's grant check over the compiled-in tables. An admitted call
// carries the allow and deny entries of its service's scope. `tables` must
// outlive the check.
GrantCheck grant_check_from(const shell::GrantTables& tables);

}  // namespace qos::bridge

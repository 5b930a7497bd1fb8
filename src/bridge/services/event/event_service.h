#pragma once

#include "bridge/service.h"
#include "bridge/services/event/event_hub.h"

namespace qos::bridge {

// The `event` service: page code listens to and emits named events.
Service make_event_service(EventHub& hub);

}  // namespace qos::bridge

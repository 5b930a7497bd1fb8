#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "update/http_transport.h"
#include "update/transfer_settings.h"

namespace qos::update {

// Reads one environment variable; empty when unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Which proxy a request to `url` (absolute, http or https) goes through: none
// with the no-proxy flag; the call's proxy; the conventional environment
// variables (lower case first, then upper case; `NO_PROXY` exempts hosts);
// then the desktop's. A proxy URL that is not usable gives an empty result,
// which the caller turns into its builder error.
std::optional<ProxyRoute> choose_proxy(const TransferSettings& settings, const std::string& url,
                                       const EnvironmentLookup& environment);

// Whether `host` (serialized, lower case) is exempted by a NO_PROXY list:
// entries separated by commas or spaces, `*` for every host, a leading dot
// or `*.` optional, a port after a colon ignored.
bool exempted_by_no_proxy(std::string_view host, std::string_view no_proxy);

// A proxy URL in the terms of the network layer, or empty when its scheme is
// not one a proxy can have.
std::string usable_proxy(std::string_view proxy);

}  // namespace qos::update

#pragma once

#include <string>
#include <string_view>

namespace qos::bridge {

// Where a call comes from, as the native side established it.
struct PageOrigin {
  bool local = false;
  std::string url;  // the page address (or origin) of a remote call
};

// Local: the shell's own local scheme (`quintara://localhost/…`) or another
// scheme the shell registered itself; everything else is remote.
PageOrigin classify_page(std::string_view page_url);

// The origin of a page address as the page's own `location.origin` spells
// it ("https://host:port", default port left out); "null" when the address
// has no host.
std::string origin_of(std::string_view page_url);

}  // namespace qos::bridge

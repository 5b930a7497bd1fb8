#pragma once

#include <archive.h>

namespace qos::update {

// The archive reader's own error text, or the updater's when it has none.
// Valid until the next call on `reader`.
inline const char* archive_error_text(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "failed to read the package";
}

}  // namespace qos::update

#pragma once
// The window-state file: one JSON object from window label to the ten fields of
// its SavedWindowState. Reading is strict, so that a damaged or foreign file is
// dropped as a whole rather than half-applied; writing is pretty and stable.
#include <map>
#include <string>
#include <string_view>

#include "state/saved_window_state.hpp"
#include "support/error.hpp"

namespace zv::state {

using WindowStateMap = std::map<std::string, SavedWindowState, std::less<>>;

// Every entry must carry all ten fields once each, with booleans for the flags
// and integers within their field's range; members with other names are
// skipped. A label may appear only once. Any fault rejects the whole text.
Result<WindowStateMap> parse_window_state_file(std::string_view text);

// Two-space indentation, labels in byte order, fields in declaration order, no
// trailing newline. Fails only for a label that is not valid UTF-8, which the
// reader would refuse and so would cost every other entry on the next start.
Result<std::string> serialize_window_state_file(const WindowStateMap& states);

}  // namespace zv::state

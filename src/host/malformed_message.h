#pragma once

#include <string_view>

#include "host/bridge_protocol.h"

namespace sonaquill {

// What can still be read of a page message that the strict reader refused (too large, too
// deep, not UTF-8, an unpaired surrogate escape, broken JSON): the call id of its top object,
// when one member "id" holds a valid one, and why it fails. The reason names the argument the
// fault is under when it lies inside an `args` object of a named command ("invalid args `KEY`
// for command `CMD`: ..."), else it is one of the plain texts of bridge_protocol.h. The page's
// own check (bridge_init.js) gives the same texts for what it refuses before posting.
//
// A lenient single pass: no recursion and no copy of the message, whatever its depth or size.
MalformedMessage diagnose_malformed_message(std::string_view bytes);

}  // namespace sonaquill

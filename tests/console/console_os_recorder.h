// What the console tests make of the console host they link instead of the real one.
#pragma once

#include <cstdint>
#include <vector>

// The attribute words printing asked the console for, in order.
extern std::vector<uint16_t> gRecordedAttributes;
// Standard output is a console of this many columns; 0, the default, makes it no console.
extern unsigned gRecordedOutputColumns;

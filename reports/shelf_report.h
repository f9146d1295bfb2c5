// The shelf summary: after several discs, how many there were, how many are intact, and which are not.
#pragma once

#include <cstdint>
#include <vector>

struct ShelfTotals {
    uint32_t discs = 0;
    uint32_t intact = 0;
    std::vector<const char*> notIntact;  // the paths as the command line gave them, in order
    int status = 0;                      // the sum of the discs' statuses
};

void printShelfText(const ShelfTotals& shelf);
// One JSON object, after every disc's own objects.
void printShelfJson(const ShelfTotals& shelf);

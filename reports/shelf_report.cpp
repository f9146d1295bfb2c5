// The shelf summary in text and as JSON.
#include "reports/shelf_report.h"

#include <string>

#include "console/console.h"
#include "reports/text_escape.h"

// Counts come first; the red lines follow only when some disc is not intact, each path passed
// through printableName so it cannot steer the terminal.
void printShelfText(const ShelfTotals& shelf) {
    printLine("================================");
    printPlain("Discs             : %u\n", shelf.discs);
    printPlain("Intact discs      : %u\n", shelf.intact);
    if (shelf.notIntact.empty()) return;
    printColored(kColorRed, "Not intact        : %u\n", static_cast<unsigned>(shelf.notIntact.size()));
    for (const char* path : shelf.notIntact) printColored(kColorRed, "  %s\n", printableName(path).c_str());
}

void printShelfJson(const ShelfTotals& shelf) {
    // One JSON line built by hand: numbers through std::to_string, each path quoted and escaped by
    // appendJsonString.
    std::string object = "{\"type\":\"shelf\",\"discs\":" + std::to_string(shelf.discs) +
                         ",\"intact\":" + std::to_string(shelf.intact) + ",\"notIntact\":[";
    for (size_t i = 0; i < shelf.notIntact.size(); ++i) {
        // A comma before every element but the first keeps the array valid; no paths gives [].
        if (i != 0) object += ',';
        appendJsonString(&object, shelf.notIntact[i]);
    }
    object += "],\"status\":" + std::to_string(shelf.status) + "}";
    printPlain("%s\n", object.c_str());
}

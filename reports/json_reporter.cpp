// The JSON Lines report: each object written whole, on one line, as soon as what it says is known.
#include "reports/json_reporter.h"

#include <cinttypes>
#include <cstdio>

#include "console/console.h"
#include "reports/text_escape.h"
#include "sources/disc_layout.h"
#include "verify/verdict.h"

namespace {

void appendNumber(std::string* out, const char* key, uint64_t value) {
    char text[48];
    std::snprintf(text, sizeof text, ",\"%s\":%" PRIu64, key, value);
    *out += text;
}

void appendField(std::string* out, const char* key, const char* value) {
    *out += ",\"";
    *out += key;
    *out += "\":";
    appendJsonString(out, value);
}

void appendHex(std::string* out, const char* key, const uint8_t value[8]) {
    char hex[17];
    appendField(out, key, hexString(value, 8, hex));
}

void emit(const std::string& object) { printPlain("%s}\n", object.c_str()); }

const char* shortfallName(Shortfall shortfall) {
    switch (shortfall) {
        case Shortfall::None:
            return "";
        case Shortfall::NotOpened:
            return "not-opened";
        case Shortfall::NoEntry:
            return "no-entry";
        case Shortfall::ValuesRanOut:
            return "values-ran-out";
        case Shortfall::Unreadable:
            return "unreadable";
        case Shortfall::Shorter:
            return "shorter";
        case Shortfall::SharedData:
            return "shared-data";
        case Shortfall::SizeChanged:
            return "size-changed";
    }
    return "";
}

const char* failureName(RunFailure failure) {
    switch (failure) {
        case RunFailure::NotMounted:
            return "not-mounted";
        case RunFailure::NoContentFolder:
            return "no-content-folder";
        case RunFailure::NoContentTable:
            return "no-content-table";
        case RunFailure::ContentUnusable:
            return "content-unusable";
        case RunFailure::NoClipListed:
            return "no-clip-listed";
        case RunFailure::NoMemory:
            return "no-memory";
    }
    return "";
}

const char* noteName(NoteKind kind) {
    switch (kind) {
        case NoteKind::ReserveAnchor:
            return "reserve-anchor";
        case NoteKind::ReserveSequence:
            return "reserve-sequence";
        case NoteKind::VatBeforeEnd:
            return "vat-before-end";
        case NoteKind::MetadataMirror:
            return "metadata-mirror";
    }
    return "";
}

const char* damageName(DamageKind kind) {
    switch (kind) {
        case DamageKind::TableTooLarge:
            return "table-too-large";
        case DamageKind::EntryUnreadable:
            return "entry-unreadable";
        case DamageKind::DirectoryUnreadable:
            return "directory-unreadable";
        case DamageKind::ExtentsUnreadable:
            return "extents-unreadable";
        case DamageKind::MoreUnrecorded:
            return "more";
        case DamageKind::FolderUnreadable:
            return "folder-unreadable";
        case DamageKind::NameUnreadable:
            return "name-unreadable";
        case DamageKind::ImageCutShort:
            return "image-cut-short";
        case DamageKind::ContentFileUnusable:
            return "content-file-unusable";
        case DamageKind::LayersMissing:
            return "layers-missing";
    }
    return "";
}

const char* verdictName(ClipVerdict verdict) {
    switch (verdict) {
        case ClipVerdict::Matched:
            return "matched";
        case ClipVerdict::Mismatched:
            return "mismatched";
        case ClipVerdict::Unverified:
            return "unverified";
        case ClipVerdict::Skipped:
            return "skipped";
    }
    return "";
}

}  // namespace

void JsonReporter::runStarted(const char* path) { discPath = path; }

std::string JsonReporter::begin(const char* type) const {
    std::string object = "{\"type\":";
    appendJsonString(&object, type);
    if (namesDiscInEveryObject) appendField(&object, "disc", discPath.c_str());
    return object;
}

void JsonReporter::runFailed(RunFailure failure, const std::string& detail) {
    std::string object = "{\"type\":\"failure\"";
    appendField(&object, "disc", discPath.c_str());
    appendField(&object, "reason", failureName(failure));
    if (!detail.empty()) appendField(&object, "error", detail.c_str());
    emit(object);
}

void JsonReporter::discNoted(const DiscNote& note) {
    std::string object = begin("note");
    appendField(&object, "what", noteName(note.kind));
    appendNumber(&object, "sector", note.sector);
    emit(object);
}

void JsonReporter::discDamaged(const DiscDamage& damage) {
    std::string object = begin("damage");
    appendField(&object, "what", damageName(damage.kind));
    switch (damage.kind) {
        case DamageKind::MoreUnrecorded:
            appendNumber(&object, "count", damage.count);
            break;
        case DamageKind::LayersMissing:
            appendField(&object, "path", damage.path.c_str());
            appendNumber(&object, "pairs", damage.pairs);
            appendNumber(&object, "layers", damage.layers);
            break;
        case DamageKind::ContentFileUnusable:
        case DamageKind::TableTooLarge:
        case DamageKind::FolderUnreadable:
            appendField(&object, "path", damage.path.c_str());
            break;
        case DamageKind::ImageCutShort:
            appendNumber(&object, "sectors", damage.imageSectors);
            appendNumber(&object, "needed", damage.fileSystemSectors);
            break;
        case DamageKind::EntryUnreadable:
        case DamageKind::DirectoryUnreadable:
        case DamageKind::ExtentsUnreadable:
        case DamageKind::NameUnreadable:
            appendField(&object, "path", damage.path.c_str());
            appendNumber(&object, "sector", damage.sector);
            break;
    }
    if (!damage.error.empty()) appendField(&object, "error", damage.error.c_str());
    emit(object);
}

void JsonReporter::verificationStarted(const std::vector<ClipFile>&, const UnitDigest& unitDigest) {
    digest = unitDigest.name;
}

void JsonReporter::clipFinished(const ClipFile& clip, const ClipResult& result) {
    std::string object = begin("clip");
    appendField(&object, "name", clip.name.c_str());
    appendNumber(&object, "number", clip.number);
    appendNumber(&object, "size", clip.size);
    appendNumber(&object, "wholeUnits", result.wholeUnits);
    appendNumber(&object, "listedUnits", result.listedUnits);
    appendField(&object, "result", verdictName(verdictOf(result)));
    // Where the clip stopped, for the shortfall that says so.
    switch (result.shortfall) {
        case Shortfall::None:
            break;
        case Shortfall::NoEntry:
        case Shortfall::ValuesRanOut:
            appendField(&object, "reason", shortfallName(result.shortfall));
            appendNumber(&object, "noValueAt", result.noValueAt);
            break;
        case Shortfall::Unreadable:
            appendField(&object, "reason", shortfallName(result.shortfall));
            appendNumber(&object, "unreadableAt", result.unreadableAt);
            break;
        case Shortfall::SharedData:
            appendField(&object, "reason", shortfallName(result.shortfall));
            appendNumber(&object, "sharedSector", clip.sharedSector);
            break;
        case Shortfall::NotOpened:
            appendField(&object, "reason", shortfallName(result.shortfall));
            if (!result.notOpenedError.empty()) appendField(&object, "error", result.notOpenedError.c_str());
            break;
        case Shortfall::Shorter:
        case Shortfall::SizeChanged:
            appendField(&object, "reason", shortfallName(result.shortfall));
            break;
    }
    if (result.unreadableUnits != 0) {
        appendNumber(&object, "unreadableUnits", result.unreadableUnits);
        object += ",\"unreadable\":[";
        for (size_t i = 0; i < result.unreadable.size(); ++i) {
            if (i != 0) object += ',';
            object += std::to_string(result.unreadable[i]);
        }
        object += ']';
    }
    if (result.mismatchedUnits != 0) {
        appendNumber(&object, "mismatchedUnits", result.mismatchedUnits);
        object += ",\"mismatches\":[";
        for (size_t i = 0; i < result.mismatches.size(); ++i) {
            const UnitOutcome& unit = result.mismatches[i];
            char offset[48];
            std::snprintf(offset, sizeof offset, "%s{\"offset\":%" PRIu64, i == 0 ? "" : ",", unit.offset);
            object += offset;
            appendHex(&object, "expected", unit.expected);
            appendHex(&object, "actual", unit.actual);
            object += '}';
        }
        object += ']';
    }
    emit(object);
}

void JsonReporter::clipMissing(uint32_t clipNumber) {
    std::string object = begin("missing");
    appendField(&object, "name", clipFileName(clipNumber).c_str());
    appendNumber(&object, "number", clipNumber);
    emit(object);
}
void JsonReporter::runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) {
    std::string object = "{\"type\":\"summary\"";
    appendField(&object, "disc", discPath.c_str());
    appendField(&object, "digest", digest);
    object += runMatched(totals) ? ",\"intact\":true" : ",\"intact\":false";
    appendNumber(&object, "files", totals.totalFiles);
    appendNumber(&object, "matched", totals.matchedFiles);
    appendNumber(&object, "mismatched", totals.mismatchedFiles);
    appendNumber(&object, "mismatchedUnits", totals.mismatchedHashes);
    appendNumber(&object, "unreadableUnits", totals.unreadableUnits);
    appendNumber(&object, "unverified", totals.unverifiedFiles);
    appendNumber(&object, "missing", totals.missingFiles);
    appendNumber(&object, "skipped", totals.skippedFiles);
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, ",\"elapsedSeconds\":%.3f", elapsedMilliseconds / 1000.0);
    object += seconds;
    emit(object);
}

// The ddrescue mapfile of what needs reading again.
#include "reports/map_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "io/host_file.h"
#include "verify/verdict.h"

namespace {

constexpr uint64_t kSectorBytes = 2048;

std::string line(uint64_t position, uint64_t size, char status) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", position, size, status);
    return text;
}

bool needsReadingAgain(UnitOutcomeKind kind) {
    switch (kind) {
        case UnitOutcomeKind::Matched:
            return false;
        case UnitOutcomeKind::Mismatched:
        case UnitOutcomeKind::Unreadable:
            return true;
    }
    return true;
}

}  // namespace

std::string ddrescueMapText(uint64_t size, std::vector<MediumRange> areas) {
    std::sort(areas.begin(), areas.end(),
              [](const MediumRange& a, const MediumRange& b) { return a.offset < b.offset; });
    // Merged, and cut to the domain.
    std::vector<MediumRange> merged;
    for (const MediumRange& area : areas) {
        const uint64_t begin = std::min(area.offset, size);
        const uint64_t end = std::min(area.length > size - begin ? size : begin + area.length, size);
        if (begin >= end) continue;
        if (!merged.empty() && begin <= merged.back().offset + merged.back().length) {
            const uint64_t last = merged.back().offset + merged.back().length;
            merged.back().length = std::max(last, end) - merged.back().offset;
        } else {
            merged.push_back({begin, end - begin});
        }
    }
    std::string text = "# Mapfile. Created by tamsel 1.2\n";
    text += "# The areas marked ? hold units that did not match or could not be read, or damaged structures.\n";
    text += "# current_pos  current_status  current_pass\n";
    char status[64];
    std::snprintf(status, sizeof status, "0x%08" PRIX64 "     ?               1\n",
                  merged.empty() ? uint64_t(0) : merged.front().offset);
    text += status;
    text += "#      pos        size  status\n";
    uint64_t at = 0;
    for (const MediumRange& area : merged) {
        if (area.offset > at) text += line(at, area.offset - at, '+');
        text += line(area.offset, area.length, '?');
        at = area.offset + area.length;
    }
    if (at < size) text += line(at, size - at, '+');
    return text;
}

void MapFileReporter::addImageArea(const MediumRange& area) {
    const uint64_t begin = area.offset / kSectorBytes * kSectorBytes;
    const uint64_t end = area.length > UINT64_MAX - area.offset ? UINT64_MAX : area.offset + area.length;
    const uint64_t last = end / kSectorBytes + (end % kSectorBytes != 0 ? 1 : 0);
    imageAreas.push_back({begin, last * kSectorBytes - begin});
}

void MapFileReporter::discDamaged(const DiscDamage& damage) {
    switch (damage.kind) {
        case DamageKind::EntryUnreadable:
        case DamageKind::DirectoryUnreadable:
        case DamageKind::ExtentsUnreadable:
        case DamageKind::NameUnreadable:
            addImageArea({uint64_t(damage.sector) * kSectorBytes, kSectorBytes});
            break;
        case DamageKind::ImageCutShort:
            addImageArea({damage.imageSectors * kSectorBytes,
                          (damage.fileSystemSectors - damage.imageSectors) * kSectorBytes});
            break;
        case DamageKind::ContentFileUnusable:
            for (const MediumRange& area : damage.areas) addImageArea(area);
            break;
        case DamageKind::TableTooLarge:
        case DamageKind::MoreUnrecorded:
        case DamageKind::FolderUnreadable:
        case DamageKind::LayersMissing:
            break;  // nothing a copy of some sectors would mend
    }
    inner->discDamaged(damage);
}

void MapFileReporter::unitVerified(const ClipFile& clip, const UnitOutcome& outcome) {
    if (needsReadingAgain(outcome.kind) && outcome.offset < clip.size) {
        const uint64_t length = std::min<uint64_t>(kHashUnitSize, clip.size - outcome.offset);
        if (source->mediumIsImage()) {
            std::vector<MediumRange> areas;
            source->locateClip(clip, outcome.offset, length, &areas);
            for (const MediumRange& area : areas) addImageArea(area);
        } else {
            ClipAreas& file = clipAreas[clip.name];
            file.size = clip.size;
            source->locateClip(clip, outcome.offset, length, &file.areas);
        }
    }
    inner->unitVerified(clip, outcome);
}

// A clip file that could not be opened is copied whole. One shorter than its table (an interrupted copy) gets a
// map of what it holds: ddrescue takes everything past a map's end as not yet read, and copies the rest.
void MapFileReporter::clipFinished(const ClipFile& clip, const ClipResult& result) {
    if (!source->mediumIsImage() && (result.shortfall == Shortfall::NotOpened || shorterThanListed(result))) {
        ClipAreas& file = clipAreas[clip.name];
        file.size = clip.size;
        if (result.shortfall == Shortfall::NotOpened) file.areas.push_back({0, clip.size});
    }
    inner->clipFinished(clip, result);
}

void MapFileReporter::runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) {
    write();
    inner->runFinished(totals, elapsedMilliseconds);
}

void MapFileReporter::runFailed(RunFailure failure, const std::string& detail) {
    if (source->mediumIsImage() && source->mediumSize() != 0) {
        write();
    } else {
        error = "no map written to " + path + ": nothing on the disc could be verified";
    }
    inner->runFailed(failure, detail);
}

void MapFileReporter::write() {
    HostError why = 0;
    if (source->mediumIsImage()) {
        if (!WriteFileWhole(path.c_str(), ddrescueMapText(source->mediumSize(), imageAreas), &why)) {
            error = "cannot write the map " + path + ": " + HostErrorText(why);
        }
        return;
    }
    // A disc folder: one map per clip that needs reading again, in the folder named.
    if (clipAreas.empty()) return;
    if (!MakeFolder(path.c_str(), &why)) {
        error = "cannot write the map " + path + ": " + HostErrorText(why);
        return;
    }
    for (const auto& clip : clipAreas) {
        const std::string map = path + kPathSeparator + clip.first + ".map";
        if (!WriteFileWhole(map.c_str(), ddrescueMapText(clip.second.size, clip.second.areas), &why)) {
            error = "cannot write the map " + map + ": " + HostErrorText(why);
            return;
        }
    }
}

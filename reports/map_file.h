// MapFileReporter: the areas of the medium that need reading again (mismatched and unreadable units, damaged
// structures, what an image lacks at its end), written as a GNU ddrescue mapfile once the disc is done. Every
// event also goes on to the reporter it wraps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "verify/disc_source.h"
#include "verify/run_reporter.h"

class MapFileReporter : public ForwardingReporter {
public:
    // `path` is the map of an image, or the folder that takes one map per clip file of a disc folder.
    MapFileReporter(RunReporter* inner, const DiscSource* source, std::string path)
        : ForwardingReporter(inner), source(source), path(std::move(path)) {}

    void discDamaged(const DiscDamage& damage) override;
    void unitVerified(const ClipFile& clip, const UnitOutcome& outcome) override;
    void clipFinished(const ClipFile& clip, const ClipResult& result) override;
    void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) override;
    // An image that mounted is mapped with the damage found before the run failed; one that did not mount,
    // or a folder, has nothing to map, and that is said rather than a map of nothing.
    void runFailed(RunFailure failure, const std::string& detail) override;

    // Whether the map was written; why not, as a sentence, when it was not.
    bool written() const { return error.empty(); }
    const std::string& failure() const { return error; }

private:
    void write();
    // An area of the image, widened to whole sectors: ddrescue is told to read sectors.
    void addImageArea(const MediumRange& area);

    const DiscSource* source;
    std::string path;
    std::string error;
    std::vector<MediumRange> imageAreas;  // of an image
    struct ClipAreas {
        uint64_t size;
        std::vector<MediumRange> areas;
    };
    std::map<std::string, ClipAreas> clipAreas;  // of a disc folder, by clip name
};

// The mapfile text for a domain of `size` bytes: the given areas non-tried ('?'), the rest finished ('+'),
// sorted and contiguous over the whole domain. Areas may overlap or reach past the domain.
std::string ddrescueMapText(uint64_t size, std::vector<MediumRange> areas);

// JsonReporter: a run as JSON Lines on standard output, one object per clip as its result is known, one per
// missing clip, and a summary (or one failure object), for scripts that check a shelf of discs.
#pragma once

#include <string>

#include "verify/run_reporter.h"

class JsonReporter : public RunReporter {
public:
    // With several discs in one report, every object names its disc.
    explicit JsonReporter(bool namesDiscInEveryObject = false) : namesDiscInEveryObject(namesDiscInEveryObject) {}

    void runStarted(const char* discPath) override;
    void runFailed(RunFailure failure, const std::string& detail) override;
    void contentPairMerged(uint32_t, const ContentCertificate&, const ClipHashEntry*, uint32_t) override {}
    void discNoted(const DiscNote& note) override;
    void discDamaged(const DiscDamage& damage) override;
    void verificationStarted(const std::vector<ClipFile>& clips, const UnitDigest& digest) override;
    void clipStarted(const ClipFile&) override {}
    void unitVerified(const ClipFile&, const UnitOutcome&) override {}
    void clipFinished(const ClipFile& clip, const ClipResult& result) override;
    void clipMissing(uint32_t clipNumber) override;
    void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) override;

private:
    // An object's opening: its type, and its disc when every object names it.
    std::string begin(const char* type) const;

    bool namesDiscInEveryObject;
    std::string discPath;
    const char* digest = "";
};

// ConsoleReporter: a run told in the tool's own console text, plain and coloured.
#pragma once

#include <string>

#include "verify/run_reporter.h"

// What the text shows besides the results and the summary.
struct TextReportOptions {
    bool verbose;          // the heading, the content dump and skipped clips
    bool progress;         // a line per matching unit, overwritten in place
    bool abortOnMismatch;  // the short mismatch line, and no mismatched-hashes count
    bool quiet;            // only the problems and the summary
    bool heading;          // "Verify content hash of" the disc even without verbose: one disc of several
};

class ConsoleReporter : public RunReporter {
public:
    explicit ConsoleReporter(const TextReportOptions& options) : options(options) {}

    void runStarted(const char* discPath) override;
    void runFailed(RunFailure failure, const std::string& detail) override;
    void contentPairMerged(uint32_t pairNumber, const ContentCertificate& certificate, const ClipHashEntry* entries,
                           uint32_t entryCount) override;
    void discNoted(const DiscNote& note) override;
    void discDamaged(const DiscDamage& damage) override;
    void verificationStarted(const std::vector<ClipFile>&, const UnitDigest&) override {}
    void clipStarted(const ClipFile&) override {}
    void unitVerified(const ClipFile& clip, const UnitOutcome& outcome) override;
    void clipFinished(const ClipFile& clip, const ClipResult& result) override;
    void clipMissing(uint32_t clipNumber) override;
    void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) override;

private:
    bool verbose() const { return options.verbose && !options.quiet; }
    // The line that says why a clip was not verified to its end, or was skipped.
    void sayShortfall(const ClipFile& clip, const ClipResult& result);
    // The line for the run of unreadable units not yet said, if any.
    void sayUnreadableRun(const ClipFile& clip);

    TextReportOptions options;
    std::string discPath;  // as messages show it
    // The clip's run of consecutive unreadable units not yet said: its first offset and its length.
    uint64_t unreadableFrom = 0;
    uint32_t unreadableUnits = 0;
};

// The percentage a unit's offset is shown with: single precision, truncated, 0 for an empty clip.
int unitPercent(uint64_t offset, uint64_t clipSize);

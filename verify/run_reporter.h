// RunReporter: a run told as a few coarse events, each carrying what it reports, so that one run serves every
// way of reporting it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/content_table.h"
#include "verify/run_model.h"
#include "verify/unit_digest.h"

class RunReporter {
public:
    virtual ~RunReporter() = default;

    virtual void runStarted(const char* discPath) = 0;
    // `detail`: why, in the system's words, or what would help (empty when nothing is known).
    virtual void runFailed(RunFailure failure, const std::string& detail) = 0;
    virtual void contentPairMerged(uint32_t pairNumber, const ContentCertificate& certificate,
                                   const ClipHashEntry* entries, uint32_t entryCount) = 0;
    virtual void discNoted(const DiscNote& note) = 0;
    virtual void discDamaged(const DiscDamage& damage) = 0;
    // The stream folder's entries (those not kept are neither verified nor counted), before the first clip.
    virtual void verificationStarted(const std::vector<ClipFile>& clips, const UnitDigest& digest) = 0;

    virtual void clipStarted(const ClipFile& clip) = 0;
    // Each unit compared, in order, as its outcome is known.
    virtual void unitVerified(const ClipFile& clip, const UnitOutcome& outcome) = 0;
    // The clip is done; its result says everything else that came of it.
    virtual void clipFinished(const ClipFile& clip, const ClipResult& result) = 0;
    // A clip the table lists that no clip file carried; after the last clip.
    virtual void clipMissing(uint32_t clipNumber) = 0;

    virtual void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) = 0;
};

// Passes every event on, so that a decorator overrides only the events it watches.
class ForwardingReporter : public RunReporter {
public:
    explicit ForwardingReporter(RunReporter* inner) : inner(inner) {}

    void runStarted(const char* discPath) override { inner->runStarted(discPath); }
    void runFailed(RunFailure failure, const std::string& detail) override { inner->runFailed(failure, detail); }
    void contentPairMerged(uint32_t pairNumber, const ContentCertificate& certificate, const ClipHashEntry* entries,
                           uint32_t entryCount) override {
        inner->contentPairMerged(pairNumber, certificate, entries, entryCount);
    }
    void discNoted(const DiscNote& note) override { inner->discNoted(note); }
    void discDamaged(const DiscDamage& damage) override { inner->discDamaged(damage); }
    void verificationStarted(const std::vector<ClipFile>& clips, const UnitDigest& digest) override {
        inner->verificationStarted(clips, digest);
    }
    void clipStarted(const ClipFile& clip) override { inner->clipStarted(clip); }
    void unitVerified(const ClipFile& clip, const UnitOutcome& outcome) override {
        inner->unitVerified(clip, outcome);
    }
    void clipFinished(const ClipFile& clip, const ClipResult& result) override { inner->clipFinished(clip, result); }
    void clipMissing(uint32_t clipNumber) override { inner->clipMissing(clipNumber); }
    void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) override {
        inner->runFinished(totals, elapsedMilliseconds);
    }

protected:
    RunReporter* inner;
};

// What a clip's result and a run's counts come to.
#include "verify/verdict.h"

ClipVerdict verdictOf(const ClipResult& result) {
    if (result.skipped) return ClipVerdict::Skipped;
    // Mismatches are checked before the shortfall, so a clip with 2 mismatching units that also
    // stopped Unreadable counts as Mismatched, not Unverified.
    if (result.mismatchedUnits != 0) return ClipVerdict::Mismatched;
    return result.shortfall == Shortfall::None ? ClipVerdict::Matched : ClipVerdict::Unverified;
}

// A clip never read (skipped, refused for shared data, not opened) says nothing of its length.
bool shorterThanListed(const ClipResult& result) {
    if (result.skipped || result.shortfall == Shortfall::NotOpened || result.shortfall == Shortfall::SharedData) {
        return false;
    }
    // For example, a clip of 1,376,256 bytes holds 7 whole units; if the table lists 8 for it,
    // this is true.
    return result.wholeUnits < result.listedUnits;
}

void countResult(RunTotals* totals, const ClipResult& result) {
    ++totals->totalFiles;
    // Unreadable units are added whatever the verdict, so a Matched or Skipped clip can still
    // raise this total.
    totals->unreadableUnits += result.unreadableUnits;
    switch (verdictOf(result)) {
        case ClipVerdict::Matched:
            ++totals->matchedFiles;
            break;
        case ClipVerdict::Mismatched:
            ++totals->mismatchedFiles;
            totals->mismatchedHashes += result.mismatchedUnits;
            break;
        case ClipVerdict::Unverified:
            ++totals->unverifiedFiles;
            break;
        case ClipVerdict::Skipped:
            ++totals->skippedFiles;
            break;
    }
}

bool runMatched(const RunTotals& totals) {
    return totals.mismatchedFiles == 0 && totals.unverifiedFiles == 0 && totals.missingFiles == 0 &&
           !totals.damaged;
}

int runStatus(const RunTotals& totals) {
    // The three 32-bit counts are summed in 64 bits so that the sum cannot wrap before it is
    // clamped below.
    uint64_t failed = uint64_t(totals.mismatchedFiles) + totals.unverifiedFiles + totals.missingFiles;
    // Damage with no failing clip still makes the status non-zero, matching runMatched's false.
    if (failed == 0 && totals.damaged) failed = 1;
    return failed < INT32_MAX ? static_cast<int>(failed) : INT32_MAX;
}

// Clip verification: compare the digest of every whole unit with the table's value for it.
#include "verify/clip_verify.h"

#include <algorithm>
#include <cstring>

#include "verify/verdict.h"

bool ReadingFeed::next(uint8_t tail[kUnitHashBytes]) {
    // A unit that cannot be read is passed over; the next one is read all the same.
    if (source->readUnits(ordinal++, 1, unitBuffer) != 1) return false;
    digest.tailOf(unitBuffer, tail);
    return true;
}

namespace {

// A small clip carries no content hash unless the table lists it: then it is verified against what is listed,
// or a damaged small clip would pass as one that needs no check.
bool isSkipped(const ClipFile& clip, const ListedClip* listed) { return clip.size < kMinHashedClipSize && !listed; }

// Counts an unreadable unit; the first one is where the clip stopped being verified.
void noteUnreadable(ClipResult* result, uint64_t offset) {
    if (result->unreadableUnits == 0 && result->shortfall == Shortfall::None) {
        result->shortfall = Shortfall::Unreadable;
        result->unreadableAt = offset;
    }
    ++result->unreadableUnits;
    if (result->unreadable.size() < kMaxListedUnreadable) result->unreadable.push_back(offset);
}

}  // namespace

ClipPlan planClip(const ContentIndex& index, const ClipFile& clip) {
    const ListedClip* listed = index.find(clip.number);
    if (isSkipped(clip, listed) || clip.sharesData) return {false, 0, 0};
    if (!listed) return {true, 0, 0};
    // The walk of the clip's runs gives at most the values the table lists for it, so verification never asks
    // for more than this; what it leaves unread is thrown away when it closes the clip. Bounded by the listing,
    // not walked, so that sizes an image claims cost nothing before a read.
    const uint64_t whole = clip.size / kHashUnitSize;
    const uint64_t units = std::min<uint64_t>(whole, listed->listedUnits);
    return {true, units, units == whole ? static_cast<uint32_t>(clip.size % kHashUnitSize) : 0u};
}

ClipResult verifyClip(const ContentIndex& index, UnitFeed* feed, const ClipFile& clip,
                      const VerifySettings& settings, RunReporter* reporter) {
    const ContentHashTable* table = index.table();
    const ListedClip* listed = index.find(clip.number);
    ClipResult result;
    result.wholeUnits = clip.size / kHashUnitSize;
    result.listedUnits = listed ? listed->listedUnits : 0;
    if (isSkipped(clip, listed)) {
        result.skipped = true;
        return result;
    }
    if (clip.sharesData) {
        result.shortfall = Shortfall::SharedData;
        return result;
    }
    if (!feed->open()) {
        result.shortfall = Shortfall::NotOpened;
        result.notOpenedPath = feed->path();
        result.notOpenedError = feed->openError();
        return result;
    }
    if (!listed) {
        feed->close();
        result.shortfall = Shortfall::NoEntry;
        return result;
    }

    UnitWalk walk(index, *listed);
    uint64_t ordinal = 0;
    for (; ordinal < result.wholeUnits; ++ordinal) {
        uint32_t u = 0;
        if (!walk.next(&u)) {
            result.shortfall = Shortfall::ValuesRanOut;
            result.noValueAt = u;
            break;
        }
        UnitOutcome outcome{UnitOutcomeKind::Matched, ordinal * kHashUnitSize, {}, {}};
        // One bad area must not hide the state of everything after it: the clip is read on.
        if (!feed->next(outcome.actual)) {
            noteUnreadable(&result, outcome.offset);
            outcome.kind = UnitOutcomeKind::Unreadable;
            reporter->unitVerified(clip, outcome);
            continue;
        }
        std::memcpy(outcome.expected, table->unitHashes[u], kUnitHashBytes);
        if (std::memcmp(outcome.actual, outcome.expected, kUnitHashBytes) != 0) {
            outcome.kind = UnitOutcomeKind::Mismatched;
            ++result.mismatchedUnits;
            if (result.mismatches.size() < kMaxListedMismatches) result.mismatches.push_back(outcome);
        }
        reporter->unitVerified(clip, outcome);
        if (outcome.kind == UnitOutcomeKind::Mismatched && settings.abortOnMismatch) break;
    }
    const uint32_t tailBytes = static_cast<uint32_t>(clip.size % kHashUnitSize);
    if (ordinal == result.wholeUnits) {
        if (tailBytes != 0 && !feed->tailReadable(result.wholeUnits * kHashUnitSize, tailBytes)) {
            const UnitOutcome outcome{UnitOutcomeKind::Unreadable, result.wholeUnits * kHashUnitSize, {}, {}};
            noteUnreadable(&result, outcome.offset);
            reporter->unitVerified(clip, outcome);
        } else if (result.shortfall == Shortfall::None && feed->sizeAfterReading() != clip.size) {
            // Read to the end its listing gave, and then it was another size: what was verified is not the
            // clip as it now stands.
            result.shortfall = Shortfall::SizeChanged;
        }
    }
    result.cacheReason = feed->cacheReason();
    feed->close();
    if (shorterThanListed(result) && result.shortfall == Shortfall::None) result.shortfall = Shortfall::Shorter;
    return result;
}

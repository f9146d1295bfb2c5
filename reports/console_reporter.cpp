// The console text of a run, byte for byte: green for matches, red for mismatches and failures. Names from the
// disc and the disc's path are shown with their control bytes escaped, so none can steer the terminal.
#include "reports/console_reporter.h"

#include "console/console.h"
#include "reports/text_escape.h"
#include "sources/disc_layout.h"
#include "verify/verdict.h"

int unitPercent(uint64_t offset, uint64_t clipSize) {
    if (clipSize == 0) return 0;
    return static_cast<int>(static_cast<float>(offset) * 100.0f / static_cast<float>(clipSize));
}

void ConsoleReporter::runStarted(const char* path) {
    discPath = printableName(path);
    if (options.heading || verbose()) printPlain("Verify content hash of %s\n", discPath.c_str());
}

void ConsoleReporter::runFailed(RunFailure failure, const std::string& detail) {
    switch (failure) {
        case RunFailure::NotMounted:
            printColored(kColorRed, "Failed to parse UDF file system in %s!\n", discPath.c_str());
            break;
        case RunFailure::NoContentFolder:
            printColored(kColorRed, "AACS directory not present, abort!\n");
            break;
        case RunFailure::NoContentTable:
            printColored(kColorRed, "Content hash table missing, unable to verify integrity of M2TS files.\n");
            break;
        case RunFailure::ContentUnusable:
            printColored(kColorRed, "Content hash table unusable, unable to verify integrity of M2TS files.\n");
            break;
        case RunFailure::NoClipListed:
            printColored(kColorRed, "Content hash table lists no clip, unable to verify integrity of M2TS files.\n");
            break;
        case RunFailure::NoMemory:
            break;
    }
    if (!detail.empty()) printColored(kColorRed, "%s: %s\n", discPath.c_str(), detail.c_str());
}

void ConsoleReporter::contentPairMerged(uint32_t pairNumber, const ContentCertificate& cert,
                                        const ClipHashEntry* entries, uint32_t entryCount) {
    if (!verbose()) return;
    printPlain("  Layer %d\n", static_cast<int>(pairNumber));
    printPlain("\tCertType=%u\n", static_cast<unsigned>(cert.CertType));
    printPlain("\tBEE=%u\n", static_cast<unsigned>(cert.BEE));
    printPlain("\tTotalNumberOfHashUnits=%u\n", cert.TotalNumberOfHashUnits);
    printPlain("\tTotalNumberOfLayers=%u\n", static_cast<unsigned>(cert.TotalNumberOfLayers));
    printPlain("\tLayerNumber=%u\n", static_cast<unsigned>(cert.LayerNumber));
    printPlain("\tNumberOfHashUnits=%u\n", cert.NumberOfHashUnits);
    printPlain("\tNumberOfDigests=%u\n", static_cast<unsigned>(cert.NumberOfDigests));
    printPlain("\tApplicantID=%u\n", static_cast<unsigned>(cert.ApplicantID));
    for (uint32_t i = 0; i < entryCount; ++i) {
        printPlain("\t%08x %s %08x\n", entries[i].firstUnit, clipFileName(entries[i].clipNumber).c_str(),
                   entries[i].auxValue);
    }
}

void ConsoleReporter::discNoted(const DiscNote& note) {
    if (options.quiet) return;
    switch (note.kind) {
        case NoteKind::ReserveAnchor:
            printPlain("Anchor at sector 256 unreadable; using the one at sector %u\n", note.sector);
            break;
        case NoteKind::ReserveSequence:
            printPlain("Main volume descriptor sequence unusable; using the reserve at sector %u\n", note.sector);
            break;
        case NoteKind::VatBeforeEnd:
            printPlain("Virtual allocation table found at sector %u, before the end of the image\n", note.sector);
            break;
        case NoteKind::MetadataMirror:
            printPlain("Metadata file unreadable; using its mirror at sector %u\n", note.sector);
            break;
    }
}

void ConsoleReporter::discDamaged(const DiscDamage& damage) {
    const std::string path = printableName(damage.path.c_str());
    char what[160];
    switch (damage.kind) {
        case DamageKind::TableTooLarge:
            formatString(what, "content hash table lists more than the disc can hold");
            break;
        case DamageKind::EntryUnreadable:
            formatString(what, "file entry could not be read (sector %u)", damage.sector);
            break;
        case DamageKind::DirectoryUnreadable:
            formatString(what, "directory could not be read whole (sector %u)", damage.sector);
            break;
        case DamageKind::ExtentsUnreadable:
            formatString(what, "allocation extents could not be read (sector %u)", damage.sector);
            break;
        case DamageKind::MoreUnrecorded:
            printColored(kColorRed, "%u more structures could not be read\n", damage.count);
            return;
        case DamageKind::FolderUnreadable:
            formatString(what, "folder could not be read");
            break;
        case DamageKind::NameUnreadable:
            formatString(what, "a file name in no encoding UDF defines (sector %u)", damage.sector);
            break;
        case DamageKind::ImageCutShort:
            printColored(kColorRed, "Image cut short: it holds %" PRIu64 " of the %" PRIu64
                         " sectors its file system records\n", damage.imageSectors, damage.fileSystemSectors);
            return;
        case DamageKind::ContentFileUnusable:
            formatString(what, "content file could not be loaded");
            break;
        case DamageKind::LayersMissing:
            formatString(what, "content files of %u of the %u layers the certificates name", damage.pairs,
                         damage.layers);
            break;
    }
    if (damage.error.empty()) {
        printColored(kColorRed, "%s: %s\n", path.c_str(), what);
    } else {
        printColored(kColorRed, "%s: %s: %s\n", path.c_str(), what, damage.error.c_str());
    }
}

// Called for every unit: nothing is formatted for a unit whose line is not shown.
void ConsoleReporter::unitVerified(const ClipFile& clip, const UnitOutcome& outcome) {
    if (outcome.kind != UnitOutcomeKind::Unreadable) sayUnreadableRun(clip);
    switch (outcome.kind) {
        case UnitOutcomeKind::Unreadable:
            // Consecutive units that cannot be read make one line, said when the run ends.
            if (unreadableUnits != 0 && outcome.offset == unreadableFrom + uint64_t(unreadableUnits) * kHashUnitSize) {
                ++unreadableUnits;
            } else {
                sayUnreadableRun(clip);
                unreadableFrom = outcome.offset;
                unreadableUnits = 1;
            }
            return;
        case UnitOutcomeKind::Matched:
            if (!options.progress || options.quiet) return;
            printColored(kColorGreen, "%s content hash match at offset %" PRIu64 " (%i%%)\r",
                         printableName(clip.name.c_str()).c_str(), outcome.offset,
                         unitPercent(outcome.offset, clip.size));
            return;
        case UnitOutcomeKind::Mismatched: {
            const std::string name = printableName(clip.name.c_str());
            if (options.abortOnMismatch) {
                printColored(kColorRed, "%s content hash mismatch\n", name.c_str());
                return;
            }
            char hex[2 * kUnitHashBytes + 1];
            printColored(kColorRed, "%s content hash mismatch at offset %" PRIu64 " (%i%%), expected hash=%s\n",
                         name.c_str(), outcome.offset, unitPercent(outcome.offset, clip.size),
                         hexString(outcome.expected, kUnitHashBytes, hex));
            return;
        }
    }
}

void ConsoleReporter::sayUnreadableRun(const ClipFile& clip) {
    if (unreadableUnits == 0) return;
    const std::string name = printableName(clip.name.c_str());
    if (unreadableUnits == 1) {
        printColored(kColorRed, "%s cannot be read at offset %" PRIu64 "\n", name.c_str(), unreadableFrom);
    } else {
        printColored(kColorRed, "%s cannot be read at offset %" PRIu64 " (%u hash units)\n", name.c_str(),
                     unreadableFrom, unreadableUnits);
    }
    unreadableUnits = 0;
}

void ConsoleReporter::sayShortfall(const ClipFile& clip, const ClipResult& result) {
    const std::string name = printableName(clip.name.c_str());
    if (result.skipped) {
        if (verbose()) printPlain("%s was skipped due to no content hash\n", name.c_str());
        return;
    }
    switch (result.shortfall) {
        case Shortfall::None:
        case Shortfall::Shorter:
            break;
        case Shortfall::SharedData:
            printColored(kColorRed, "%s shares its data at sector %u with an earlier clip or repeats it\n",
                         name.c_str(), clip.sharedSector);
            break;
        case Shortfall::NotOpened:
            if (result.notOpenedError.empty()) {
                printColored(kColorRed, "cannot open file %s\n", printableName(result.notOpenedPath.c_str()).c_str());
            } else {
                printColored(kColorRed, "cannot open file %s: %s\n", printableName(result.notOpenedPath.c_str()).c_str(),
                             result.notOpenedError.c_str());
            }
            break;
        case Shortfall::NoEntry:
        case Shortfall::ValuesRanOut:
            printColored(kColorRed, "No hash unit %d/%05d/%u\n", 0, static_cast<int>(clip.number), result.noValueAt);
            break;
        case Shortfall::Unreadable:
            // Said unit by unit as the clip was read.
            break;
        case Shortfall::SizeChanged:
            printColored(kColorRed, "%s changed size while it was read\n", name.c_str());
            break;
    }
}

void ConsoleReporter::clipMissing(uint32_t clipNumber) {
    printColored(kColorRed, "%s is missing\n", clipFileName(clipNumber).c_str());
}

// The problems first, in the order they were found; the green line only for a clip compared to its end with
// every unit matching.
void ConsoleReporter::clipFinished(const ClipFile& clip, const ClipResult& result) {
    sayUnreadableRun(clip);
    // Not a fault of the copy: said only to whoever asks what the run did.
    if (verbose() && !result.cacheReason.empty()) {
        printPlain("%s was read through the file cache: no direct reads (%s)\n",
                   printableName(clip.name.c_str()).c_str(), result.cacheReason.c_str());
    }
    sayShortfall(clip, result);
    if (shorterThanListed(result)) {
        printColored(kColorRed, "%s is shorter than its content hash table: %" PRIu64 " of %u hash units\n",
                     printableName(clip.name.c_str()).c_str(), result.wholeUnits, result.listedUnits);
    }
    if (verdictOf(result) != ClipVerdict::Matched || options.quiet) return;
    // In progress mode the padding blanks what is left of the longest progress line.
    if (options.progress) {
        printColored(kColorGreen, "%s content hash match                                                                     \n",
                     printableName(clip.name.c_str()).c_str());
    } else {
        printColored(kColorGreen, "%s content hash match\n", printableName(clip.name.c_str()).c_str());
    }
}

void ConsoleReporter::runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) {
    printLine("--------------------------------");
    printPlain("Content hash      : %s\n", runMatched(totals) ? "match" : "mismatch");
    printPlain("Total files       : %u\n", totals.totalFiles);
    printPlain("Matched files     : %u\n", totals.matchedFiles);
    if (totals.mismatchedFiles != 0) printPlain("Mismatched files  : %u\n", totals.mismatchedFiles);
    if (totals.mismatchedHashes != 0 && !options.abortOnMismatch) {
        printPlain("Mismatched hashes : %u\n", totals.mismatchedHashes);
    }
    if (totals.unreadableUnits != 0) printPlain("Unreadable units  : %u\n", totals.unreadableUnits);
    if (totals.unverifiedFiles != 0) printPlain("Unverified files  : %u\n", totals.unverifiedFiles);
    if (totals.missingFiles != 0) printPlain("Missing files     : %u\n", totals.missingFiles);
    if (totals.skippedFiles != 0) printPlain("Skipped files     : %u\n", totals.skippedFiles);
    printPlain("Time elapsed      : %.1f s\n", static_cast<double>(static_cast<float>(elapsedMilliseconds) / 1000.0f));
}

// The run: content pairs merged into one table, every kept clip verified in order, the clips the table lists
// that no file carried, and the summary.
#include "verify/disc_run.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "io/heap.h"
#include "io/host_file.h"
#include "verify/clip_verify.h"
#include "verify/content_index.h"
#include "verify/verdict.h"
#include "verify/verify_pipeline.h"

namespace {

// A content file that exists (or whose partner does) and could not be used; `error` says why, when known.
DiscDamage unusableContentFile(const std::string& name, const std::string& error) {
    DiscDamage damage{DamageKind::ContentFileUnusable, name};
    damage.error = error;
    return damage;
}

// Merges one loaded pair and reports it; false when it could not be used, with the file to blame in *unusable.
bool mergeContentPair(ContentHashTable* table, const ContentPairFiles& files, uint32_t index, uint32_t* layers,
                      DiscDamage* unusable, RunReporter* reporter) {
    if (!files.certificate) {
        *unusable = unusableContentFile(files.certificateName, files.certificateError);
        unusable->areas = files.certificateAreas;
        return false;
    }
    if (!files.hashTable) {
        *unusable = unusableContentFile(files.hashTableName, files.hashTableError);
        unusable->areas = files.hashTableAreas;
        return false;
    }
    const uint32_t before = table->entryCount;
    ContentCertificate certificate;
    if (!addContentPair(table, files.certificate, files.certificateSize, files.hashTable, files.hashTableSize,
                        &certificate)) {
        *unusable = unusableContentFile(files.certificateName, "");
        unusable->areas = files.certificateAreas;
        unusable->areas.insert(unusable->areas.end(), files.hashTableAreas.begin(), files.hashTableAreas.end());
        return false;
    }
    *layers = std::max<uint32_t>(*layers, certificate.TotalNumberOfLayers);
    reporter->contentPairMerged(index + 1, certificate, table->entries + before, table->entryCount - before);
    return true;
}

// Content files named one by one; past these the rest are counted, as the mount counts its structures.
constexpr size_t kMaxNamedContentDamage = 64;

struct ContentLoad {
    std::vector<DiscDamage> damage;
    // A content file exists and could not be loaded or merged: more than a pair left incomplete.
    bool fileUnusable = false;
};

// Loads the pairs from 000 on, to the first that does not exist, or until the table is full: a later pair could
// add nothing. A pair that exists but cannot be used, a lone file of a pair, or fewer pairs than the
// certificates name layers leave a layer's clips listed nowhere: that is damage, not a smaller disc. A table
// that filled up says so itself, and the pairs after it were never looked at.
ContentLoad loadContentPairs(DiscSource* source, ContentHashTable* table, RunReporter* reporter) {
    ContentLoad load;
    uint32_t unnamed = 0;
    uint32_t merged = 0;
    uint32_t layers = 0;
    for (uint32_t i = 0; !table->cut; ++i) {
        ContentPairFiles files;
        const PairLookup lookup = source->loadPair(i, &files);
        DiscDamage unusable{DamageKind::ContentFileUnusable, ""};
        if (lookup == PairLookup::Loaded) {
            if (mergeContentPair(table, files, i, &layers, &unusable, reporter)) {
                ++merged;
            } else {
                load.fileUnusable = true;
            }
        } else if (files.certificateFound != files.hashTableFound) {
            // The lone file's partner is what is missing.
            unusable.path = files.certificateFound ? files.hashTableName : files.certificateName;
        }
        heapFree(files.certificate);
        heapFree(files.hashTable);
        if (!unusable.path.empty()) {
            if (load.damage.size() < kMaxNamedContentDamage) {
                load.damage.push_back(unusable);
            } else {
                ++unnamed;
            }
        }
        if (lookup == PairLookup::End) break;
    }
    if (unnamed != 0) {
        DiscDamage more{DamageKind::MoreUnrecorded, ""};
        more.count = unnamed;
        load.damage.push_back(more);
    }
    if (load.damage.empty() && !table->cut && merged < layers) {
        DiscDamage missing{DamageKind::LayersMissing, source->contentFolderPath()};
        missing.pairs = merged;
        missing.layers = layers;
        load.damage.push_back(missing);
    }
    return load;
}

// Units read with one request; the requests kept in flight at once, which hide each reader's wait for a core
// after its read came back; and the chunk buffers: one per reader, one whose units the workers hash meanwhile,
// and enough for every worker to find a unit while the last units of a chunk are hashed.
constexpr uint32_t kChunkUnits = 8;
constexpr uint32_t kReaders = 2;
uint32_t buffersFor(unsigned workers) {
    return std::max<uint32_t>(4, kReaders + 1 + (2 * workers + kChunkUnits - 1) / kChunkUnits);
}

using FeedMaker = std::function<std::unique_ptr<UnitFeed>(size_t position, size_t listIndex)>;

// Verifies every clip that passed the name test, in order, then names the listed clips that none of them
// carried. `position` counts the kept clips.
void verifyClips(const std::vector<ClipFile>& clips, const ContentIndex& index, const FeedMaker& feedFor,
                 const RunSettings& settings, RunReporter* reporter, RunTotals* totals) {
    const VerifySettings verify{settings.abortOnMismatch};
    std::vector<uint32_t> carried;
    size_t position = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        if (!clips[i].kept) continue;
        carried.push_back(clips[i].number);
        reporter->clipStarted(clips[i]);
        std::unique_ptr<UnitFeed> feed = feedFor(position++, i);
        ClipResult result = verifyClip(index, feed.get(), clips[i], verify, reporter);
        countResult(totals, result);
        reporter->clipFinished(clips[i], result);
    }
    std::sort(carried.begin(), carried.end());
    for (uint32_t number : index.numbersInTableOrder()) {
        if (std::binary_search(carried.begin(), carried.end(), number)) continue;
        reporter->clipMissing(number);
        ++totals->missingFiles;
    }
}

// One clip read and hashed on the calling thread, a unit at a time: the run's way when no thread can be had.
class OwnedSourceFeed : public UnitFeed {
public:
    OwnedSourceFeed(std::unique_ptr<ClipSource> clip, uint8_t* unit, const UnitDigest& digest)
        : source(std::move(clip)), reading(source.get(), unit, digest) {}
    bool open() override { return reading.open(); }
    const char* path() const override { return reading.path(); }
    bool next(uint8_t tail[kUnitHashBytes]) override { return reading.next(tail); }
    std::string openError() const override { return reading.openError(); }
    bool tailReadable(uint64_t offset, uint32_t length) override { return reading.tailReadable(offset, length); }
    uint64_t sizeAfterReading() override { return reading.sizeAfterReading(); }
    std::string cacheReason() const override { return reading.cacheReason(); }
    void close() override { reading.close(); }

private:
    std::unique_ptr<ClipSource> source;
    ReadingFeed reading;
};

// Reads on this thread (the one that owns the source), hashes on the workers, and verifies and reports on one
// more thread. False when the threads or their buffers cannot be had, before anything was verified.
bool verifyPipelined(DiscSource* source, const std::vector<ClipFile>& clips, const ContentIndex& index,
                     const UnitDigest& digest, const RunSettings& settings, RunReporter* reporter,
                     RunTotals* totals) {
    std::vector<PipelineClip> work;
    for (size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].kept) work.push_back({i, planClip(index, clips[i])});
    }
    const unsigned workers = hashThreadsFor(settings.hashThreads);
    VerifyPipeline pipeline(std::move(work), digest, workers, kChunkUnits, buffersFor(workers), kReaders);
    if (!pipeline.start()) return false;
    std::thread verifier;
    try {
        verifier = std::thread([&] {
            verifyClips(clips, index, [&](size_t position, size_t) { return pipeline.feed(position); }, settings,
                        reporter, totals);
        });
    } catch (...) {
        return false;
    }
    pipeline.readAll(source);
    verifier.join();
    return true;
}

}  // namespace

unsigned hashThreadsFor(unsigned requested) {
    unsigned threads = requested != 0 ? requested : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    return threads < kMaxHashThreads ? threads : kMaxHashThreads;
}

// Every run that verifies nothing ends with status 1, so that no failure reads as an intact disc.
int runDisc(DiscSource* source, const RunSettings& settings, RunReporter* reporter) {
    reporter->runStarted(source->path());
    if (!source->mount()) {
        reporter->runFailed(RunFailure::NotMounted, source->mountError());
        return 1;
    }
    // Said before anything else, as what the damage hides (the content folder, a clip) comes up later.
    std::vector<DiscNote> notes;
    std::vector<DiscDamage> damage;
    source->describeMount(&notes, &damage);
    for (const DiscNote& note : notes) reporter->discNoted(note);
    for (const DiscDamage& found : damage) reporter->discDamaged(found);
    if (!source->hasContentFolder()) {
        reporter->runFailed(RunFailure::NoContentFolder, source->contentFolderError());
        return 1;
    }
    ContentHashTable table{};
    const ContentLoad content = loadContentPairs(source, &table, reporter);
    // With nothing merged the failure says it all, after the files it could not use; a table that lists no
    // clip verifies nothing either.
    if (!table.present || table.entryCount == 0) {
        RunFailure failure = RunFailure::NoClipListed;
        if (!table.present) failure = content.fileUnusable ? RunFailure::ContentUnusable : RunFailure::NoContentTable;
        if (failure != RunFailure::NoContentTable) {
            for (const DiscDamage& found : content.damage) reporter->discDamaged(found);
        }
        reporter->runFailed(failure, "");
        releaseContentTable(&table);
        return 1;
    }
    std::vector<ClipFile> clips;
    DiscDamage streamDamage{DamageKind::FolderUnreadable, ""};
    const bool listed = source->listClips(&clips, &streamDamage);
    // The table's type decides the digest of every unit of the run.
    const UnitDigest digest = unitDigestFor(table.useSha256);
    reporter->verificationStarted(clips, digest);

    RunTotals totals{};
    for (const DiscDamage& found : content.damage) reporter->discDamaged(found);
    if (!listed) reporter->discDamaged(streamDamage);
    totals.damaged = !damage.empty() || !content.damage.empty() || !listed;
    if (table.cut) {
        reporter->discDamaged({DamageKind::TableTooLarge, source->contentFolderPath()});
        totals.damaged = true;
    }
    totals.startTicks = HostTickCount();
    bool verified;
    {
        const ContentIndex index(&table);
        verified = verifyPipelined(source, clips, index, digest, settings, reporter, &totals);
        uint8_t* unit =
            verified ? nullptr : static_cast<uint8_t*>(heapAllocAligned(kHashUnitSize, kReadBufferAlignment));
        if (unit) {
            verifyClips(clips, index,
                        [&](size_t, size_t i) {
                            return std::unique_ptr<UnitFeed>(
                                new OwnedSourceFeed(source->openClip(i), unit, digest));
                        },
                        settings, reporter, &totals);
            verified = true;
        }
        heapFreeAligned(unit);
    }
    releaseContentTable(&table);
    if (!verified) {
        reporter->runFailed(RunFailure::NoMemory, "");
        return 1;
    }
    reporter->runFinished(totals, HostTickCount() - totals.startTicks);
    return runStatus(totals);
}

// The pipeline gives verification exactly what reading and hashing one unit at a time gives: the same
// events in the same order, whatever the number of workers, the chunk size or the read-ahead.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/sampledisc.h"
#include "verify/clip_verify.h"
#include "verify/disc_source.h"
#include "verify/run_reporter.h"
#include "verify/verdict.h"
#include "verify/verify_pipeline.h"

namespace {

struct MemoryClip {
    std::vector<uint8_t> bytes;
    bool openable = true;
    uint64_t failFromUnit = UINT64_MAX;
    bool tailReadable = true;
    uint64_t grownTo = 0;  // its size by the time it was read, when that is not the listed one
    const char* cacheReason = "";  // what its readers say once they have read, as a file system that refuses
};

// How a source answers for more readers of a clip than the first.
enum class OtherReaders {
    None,        // it has none to give
    Given,       // every clip's, as fast as the first
    SlowFirst,   // the first reader takes its time, so the others take turns and their reads come back first
    SlowOthers,  // the others take their time, so reads come back out of order the other way
    OddRefused,  // odd clips' other readers cannot be opened, even ones' cannot be had at all
};

// What the readers of one disc share: how many reads are out, and how many the other readers made.
struct ReadCounts {
    std::atomic<int> out{0};
    std::atomic<unsigned> others{0};
    std::atomic<unsigned> reads{0};  // requests for whole units, by any reader
    std::mutex lock;
    std::set<const uint8_t*> buffers;  // every buffer a read was asked to fill

    void readInto(const uint8_t* buffer) {
        ++reads;
        std::lock_guard<std::mutex> hold(lock);
        buffers.insert(buffer);
    }
};

// Any reader but the first names another path and gives a wrong size, so that a report or size taken from it
// shows; the first reader's size is wrong too while any read is still out.
class MemoryClipSource : public ClipSource {
public:
    explicit MemoryClipSource(const MemoryClip* clip, ReadCounts* counts = nullptr, bool other = false,
                              std::chrono::microseconds delay = {}, bool openable = true)
        : clip(clip), counts(counts), other(other), delay(delay), openable(openable) {}
    bool open() override { return clip->openable && openable; }
    uint32_t readUnits(uint64_t first, uint32_t count, uint8_t* units) override {
        Out out(this);
        if (delay.count() != 0) std::this_thread::sleep_for(delay);
        if (counts && other) ++counts->others;
        if (counts) counts->readInto(units);
        uint32_t got = 0;
        for (; got < count; ++got) {
            uint64_t unit = first + got;
            if (unit >= clip->failFromUnit || (unit + 1) * kHashUnitSize > clip->bytes.size()) break;
            std::memcpy(units + size_t(got) * kHashUnitSize, clip->bytes.data() + unit * kHashUnitSize,
                        kHashUnitSize);
        }
        return got;
    }
    bool readTail(uint64_t offset, uint32_t length, uint8_t* buffer) override {
        Out out(this);
        if (!clip->tailReadable || offset + length > clip->bytes.size()) return false;
        std::memcpy(buffer, clip->bytes.data() + offset, length);
        return true;
    }
    void close() override {}
    const char* path() const override { return other ? "/disc/other" : "/disc/clip"; }
    uint64_t currentSize() override {
        const uint64_t size = clip->grownTo != 0 ? clip->grownTo : clip->bytes.size();
        return size + (other ? 7 : 0) + (counts && counts->out != 0 ? 1 : 0);
    }
    std::string cacheReason() const override { return read ? clip->cacheReason : ""; }

private:
    // A read out, counted for as long as it lasts.
    struct Out {
        explicit Out(MemoryClipSource* source) : source(source) {
            source->read = true;
            if (source->counts) ++source->counts->out;
        }
        ~Out() {
            if (source->counts) --source->counts->out;
        }
        MemoryClipSource* source;
    };

    const MemoryClip* clip;
    ReadCounts* counts;
    bool other;
    std::chrono::microseconds delay;
    bool openable;
    bool read = false;
};

// Only what the reader asks of a source: the clips.
class MemoryDisc : public DiscSource {
public:
    explicit MemoryDisc(const std::vector<MemoryClip>* clips, OtherReaders others = OtherReaders::None)
        : clips(clips), others(others) {}
    const char* path() const override { return "memory"; }
    bool mount() override { return true; }
    bool hasContentFolder() override { return true; }
    std::string contentFolderPath() const override { return "AACS/"; }
    PairLookup loadPair(uint32_t, ContentPairFiles*) override { return PairLookup::End; }
    bool listClips(std::vector<ClipFile>*, DiscDamage*) override { return true; }
    void locateClip(const ClipFile&, uint64_t, uint64_t, std::vector<MediumRange>*) const override {}
    // The slow readers take 300 µs a read, the others 100 µs, so that every reader has time to join.
    std::unique_ptr<ClipSource> openClip(size_t index) override {
        const std::chrono::microseconds delay(others == OtherReaders::SlowFirst    ? 300
                                              : others == OtherReaders::SlowOthers ? 100
                                                                                    : 0);
        return std::unique_ptr<ClipSource>(new MemoryClipSource(&(*clips)[index], &counts, false, delay));
    }
    std::unique_ptr<ClipSource> openParallelClip(size_t index) override {
        if (others == OtherReaders::None) return nullptr;
        if (others == OtherReaders::OddRefused && index % 2 == 0) return nullptr;
        const std::chrono::microseconds delay(others == OtherReaders::SlowOthers  ? 300
                                              : others == OtherReaders::SlowFirst ? 100
                                                                                   : 0);
        return std::unique_ptr<ClipSource>(new MemoryClipSource(&(*clips)[index], &counts, true, delay,
                                                                others != OtherReaders::OddRefused));
    }

    ReadCounts counts;

private:
    const std::vector<MemoryClip>* clips;
    OtherReaders others;
};

// Every event as a line of text, so two runs compare as two strings.
class RecordingReporter : public RunReporter {
public:
    std::string log;
    void runStarted(const char*) override {}
    void runFailed(RunFailure, const std::string&) override {}
    void contentPairMerged(uint32_t, const ContentCertificate&, const ClipHashEntry*, uint32_t) override {}
    void discNoted(const DiscNote&) override {}
    void discDamaged(const DiscDamage&) override {}
    void verificationStarted(const std::vector<ClipFile>&, const UnitDigest&) override {}
    void clipStarted(const ClipFile& c) override { log += c.name + " started\n"; }
    void unitVerified(const ClipFile& c, const UnitOutcome& u) override {
        if (u.kind == UnitOutcomeKind::Matched) {
            log += c.name + " match " + std::to_string(u.offset) + "\n";
            return;
        }
        log += c.name + " mismatch " + std::to_string(u.offset) + " " + std::to_string(u.expected[0]) + "/" +
               std::to_string(u.actual[0]) + "\n";
    }
    // What else came of the clip, one line each, as its result tells it.
    void clipFinished(const ClipFile& c, const ClipResult& r) override {
        if (r.skipped) log += c.name + " skipped\n";
        if (!r.cacheReason.empty()) log += c.name + " cache " + r.cacheReason + "\n";
        switch (r.shortfall) {
            case Shortfall::None:
            case Shortfall::Shorter:
                break;
            case Shortfall::NotOpened:
                log += c.name + " not opened " + r.notOpenedPath + "\n";
                break;
            case Shortfall::SharedData:
                log += c.name + " shares " + std::to_string(c.sharedSector) + "\n";
                break;
            case Shortfall::NoEntry:
            case Shortfall::ValuesRanOut:
                log += c.name + " no unit " + std::to_string(r.noValueAt) + "\n";
                break;
            case Shortfall::Unreadable:
                log += c.name + " unreadable " + std::to_string(r.unreadableAt) + "\n";
                break;
            case Shortfall::SizeChanged:
                log += c.name + " size changed\n";
                break;
        }
        if (shorterThanListed(r)) {
            log += c.name + " shorter " + std::to_string(r.wholeUnits) + "/" + std::to_string(r.listedUnits) + "\n";
        }
        log += c.name + " done " + std::to_string(int(verdictOf(r))) + " " + std::to_string(r.mismatchedUnits) + "\n";
    }
    void clipMissing(uint32_t) override {}
    void runFinished(const RunTotals&, uint32_t) override {}
};

// Clips of every kind a run meets, with a table of their true values (clip 5 has no entry, clip 7 more units
// than values).
struct Disc {
    std::vector<MemoryClip> clips;
    std::vector<ClipFile> files;
    std::vector<ClipHashEntry> entries;
    std::vector<std::array<uint8_t, 8>> values;
    ContentHashTable table{};

    Disc() {
        struct Shape {
            uint64_t units;
            std::vector<uint32_t> corrupt;
            bool openable;
            uint64_t failFrom;
            bool listed;
            uint32_t listedUnits;
        };
        const Shape shapes[] = {
            {10, {}, true, UINT64_MAX, true, 10},  {9, {3, 7}, true, UINT64_MAX, true, 9},
            {8, {}, false, UINT64_MAX, true, 8},   {12, {}, true, 5, true, 12},
            {7, {}, true, UINT64_MAX, false, 0},   {3, {}, true, UINT64_MAX, true, 3},
            {11, {}, true, UINT64_MAX, true, 9},   {17, {0, 16}, true, UINT64_MAX, true, 17},
            {8, {}, true, UINT64_MAX, true, 10},   {12, {1}, true, 5, true, 12},
            // A small clip the table does not list is skipped; one that grew while it was read is not whole.
            {2, {}, true, UINT64_MAX, false, 0},   {8, {}, true, UINT64_MAX, true, 8},
            {9, {}, true, UINT64_MAX, true, 9},
        };
        uint32_t number = 1;
        for (const Shape& shape : shapes) {
            MemoryClip clip;
            clip.bytes.resize(shape.units * kHashUnitSize + 1000);
            fillClipBytes(3, number, 0, clip.bytes.data(), clip.bytes.size());
            clip.openable = shape.openable;
            clip.failFromUnit = shape.failFrom;
            // Two clips on a file system that refuses reads around its cache, found out at their first read.
            if (number == 2 || number == 4) clip.cacheReason = "refused";
            // The last clip cannot be read past its whole units.
            clip.tailReadable = number != sizeof(shapes) / sizeof(shapes[0]);
            if (number == sizeof(shapes) / sizeof(shapes[0]) - 1) clip.grownTo = clip.bytes.size() + 1;
            if (shape.listed) {
                entries.push_back({uint32_t(values.size()), number, 0});
                for (uint32_t u = 0; u < shape.listedUnits; ++u) {
                    std::array<uint8_t, 8> value{};
                    if (u < shape.units) unitHashValue(clip.bytes.data() + size_t(u) * kHashUnitSize, true, value.data());
                    values.push_back(value);
                }
            }
            for (uint32_t u : shape.corrupt) clip.bytes[size_t(u) * kHashUnitSize + 5] ^= 0x40;
            char name[16];
            std::snprintf(name, sizeof name, "%05u.m2ts", number);
            files.push_back({name, clip.bytes.size(), number, true});
            clips.push_back(std::move(clip));
            ++number;
        }
        table.entries = entries.data();
        table.entryCount = uint32_t(entries.size());
        table.unitHashes = reinterpret_cast<uint8_t(*)[8]>(values.data());
        table.unitHashCount = uint32_t(values.size());
        table.useSha256 = true;
        table.present = true;
    }
};

std::string sequentialRun(const Disc& disc, bool abort) {
    ContentIndex index(&disc.table);
    RecordingReporter reporter;
    std::vector<uint8_t> unit(kHashUnitSize);
    for (size_t i = 0; i < disc.files.size(); ++i) {
        MemoryClipSource source(&disc.clips[i]);
        ReadingFeed feed(&source, unit.data(), unitDigestFor(true));
        reporter.clipStarted(disc.files[i]);
        ClipResult result = verifyClip(index, &feed, disc.files[i], VerifySettings{abort}, &reporter);
        reporter.clipFinished(disc.files[i], result);
    }
    return reporter.log;
}

// `beforeVerifying` runs on the verifying thread before it takes anything, while the readers read.
std::string pipelinedRun(const Disc& disc, bool abort, unsigned workers, uint32_t chunk, uint32_t buffers,
                         OtherReaders others = OtherReaders::None, uint32_t readers = 2,
                         unsigned* otherReads = nullptr,
                         const std::function<void(ReadCounts&)>& beforeVerifying = nullptr) {
    ContentIndex index(&disc.table);
    std::vector<PipelineClip> plan;
    for (size_t i = 0; i < disc.files.size(); ++i) plan.push_back({i, planClip(index, disc.files[i])});
    VerifyPipeline pipeline(plan, unitDigestFor(true), workers, chunk, buffers, readers);
    EXPECT_TRUE(pipeline.start());
    RecordingReporter reporter;
    MemoryDisc source(&disc.clips, others);
    std::thread verifier([&] {
        if (beforeVerifying) beforeVerifying(source.counts);
        for (size_t i = 0; i < disc.files.size(); ++i) {
            reporter.clipStarted(disc.files[i]);
            std::unique_ptr<UnitFeed> feed = pipeline.feed(i);
            ClipResult result = verifyClip(index, feed.get(), disc.files[i], VerifySettings{abort}, &reporter);
            reporter.clipFinished(disc.files[i], result);
        }
    });
    pipeline.readAll(&source);
    verifier.join();
    if (otherReads) *otherReads = source.counts.others;
    return reporter.log;
}

}  // namespace

TEST(VerifyPipeline, GivesWhatOneUnitAtATimeGives) {
    const Disc disc;
    for (bool abort : {false, true}) {
        const std::string want = sequentialRun(disc, abort);
        // The log must hold every kind of event, or the comparison proves little.
        for (const char* event : {" skipped", " not opened", " no unit ", " match ", " mismatch ", " unreadable ",
                                  " shorter ", " size changed", " cache "}) {
            EXPECT_NE(want.find(event), std::string::npos) << event;
        }
        const struct {
            unsigned workers;
            uint32_t chunk;
            uint32_t buffers;
        } shapes[] = {{1, 1, 1}, {1, 8, 4}, {2, 3, 2}, {4, 1, 8}, {3, 16, 2}, {8, 2, 3}, {2, 5, 1}};
        for (const auto& s : shapes) {
            EXPECT_EQ(pipelinedRun(disc, abort, s.workers, s.chunk, s.buffers), want)
                << "abort " << abort << ", workers " << s.workers << ", chunk " << s.chunk << ", buffers "
                << s.buffers;
        }
    }
}

// Many clips through one buffer: read-ahead into the next clip, clips closed early, and the reader never waiting
// on a slot or buffer that verification has stopped freeing.
TEST(VerifyPipeline, EndsOnEveryShapeOfRun) {
    const Disc disc;
    Disc many;
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < disc.files.size(); ++i) {
            many.clips.push_back(disc.clips[i]);
            many.files.push_back(disc.files[i]);
        }
    }
    // A run that ends with a clip nobody reads: the readers pass it and end.
    many.clips.push_back(disc.clips[10]);
    many.files.push_back(disc.files[10]);
    many.entries = disc.entries;
    many.values = disc.values;
    many.table = disc.table;
    many.table.entries = many.entries.data();
    many.table.unitHashes = reinterpret_cast<uint8_t(*)[8]>(many.values.data());
    for (bool abort : {false, true}) {
        const std::string want = sequentialRun(many, abort);
        EXPECT_EQ(pipelinedRun(many, abort, 3, 4, 1), want) << abort;
        EXPECT_EQ(pipelinedRun(many, abort, 2, 1, 2), want) << abort;
        EXPECT_EQ(pipelinedRun(many, abort, 2, 2, 3, OtherReaders::Given), want) << abort;
        EXPECT_EQ(pipelinedRun(many, abort, 2, 1, 5, OtherReaders::Given, 3), want) << abort;
    }
}

// More readers, however their reads interleave with the first's and whether or not they can be had, change
// nothing verification sees: slots are published in order, failures are found where they lie, and sizes and
// early closes are as with one reader.
TEST(VerifyPipeline, MoreReadersChangeNothing) {
    const Disc disc;
    const struct {
        OtherReaders others;
        const char* label;
        bool reads;  // whether the other readers must have read some units
    } modes[] = {
        {OtherReaders::Given, "given", false},
        {OtherReaders::SlowFirst, "slow first", true},
        {OtherReaders::SlowOthers, "slow others", true},
        {OtherReaders::OddRefused, "refused", false},
    };
    for (bool abort : {false, true}) {
        const std::string want = sequentialRun(disc, abort);
        for (const auto& mode : modes) {
            for (uint32_t readers : {2u, 3u}) {
                for (const auto& s : {std::array<uint32_t, 3>{2, 2, 4}, {1, 3, 2}, {3, 1, 6}, {2, 4, 1}}) {
                    unsigned otherReads = 0;
                    const std::string got =
                        pipelinedRun(disc, abort, s[0], s[1], s[2], mode.others, readers, &otherReads);
                    EXPECT_EQ(got, want) << mode.label << ", readers " << readers << ", abort " << abort
                                         << ", workers " << s[0] << ", chunk " << s[1] << ", buffers " << s[2];
                    // With one buffer the readers can only take turns, which proves nothing of them.
                    if (mode.reads && s[2] > 1) {
                        EXPECT_GT(otherReads, 0u) << mode.label << ", readers " << readers << ", chunk "
                                                  << s[1];
                    }
                    if (mode.others == OtherReaders::OddRefused) {
                        EXPECT_EQ(otherReads, 0u);
                    }
                }
            }
        }
    }
}

// A chunk's buffer is free again once its units are hashed, so a verification that waits for a core does not
// hold the readers back: they read on into more chunks than there are buffers, reusing the same buffers.
TEST(VerifyPipeline, ReadingGoesOnWhileVerificationWaits) {
    const Disc disc;
    const uint32_t buffers = 2;
    for (uint32_t readers : {1u, 2u}) {
        unsigned readsBefore = 0;
        size_t buffersBefore = 0;
        const auto waitForReads = [&](ReadCounts& counts) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (counts.reads <= buffers && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            readsBefore = counts.reads;
            std::lock_guard<std::mutex> hold(counts.lock);
            buffersBefore = counts.buffers.size();
        };
        EXPECT_EQ(pipelinedRun(disc, false, 2, 1, buffers, OtherReaders::Given, readers, nullptr, waitForReads),
                  sequentialRun(disc, false))
            << readers;
        EXPECT_GT(readsBefore, buffers) << readers;
        EXPECT_LE(buffersBefore, buffers) << readers;
    }
}

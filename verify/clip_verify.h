// Verifying one clip hash unit by hash unit against the content hash table.
#pragma once

#include <cstdint>
#include <string>

#include "verify/content_index.h"
#include "verify/disc_source.h"
#include "verify/run_model.h"
#include "verify/run_reporter.h"
#include "verify/unit_digest.h"

// The units of one clip, read and digested, in order: what verification compares. A feed may be served by
// threads that read and hash ahead; verification takes only what it needs and closes the feed.
class UnitFeed {
public:
    virtual ~UnitFeed() = default;
    virtual bool open() = 0;
    virtual const char* path() const = 0;
    // Why open failed, in the system's words; empty when nothing is known.
    virtual std::string openError() const = 0;
    // The last 8 bytes of the next unit's digest; false when that unit could not be read whole.
    virtual bool next(uint8_t tail[kUnitHashBytes]) = 0;
    // Whether the bytes after the last whole unit (`length` of them, at `offset`) can be read: no value covers
    // them, but a clip cut inside them is not whole.
    virtual bool tailReadable(uint64_t offset, uint32_t length) = 0;
    // The clip's size once it was read to its end, asked for only then.
    virtual uint64_t sizeAfterReading() = 0;
    // Why the clip is read through the system's cache against the run's wish; empty when it is not.
    virtual std::string cacheReason() const = 0;
    // Done with the clip: whatever was read ahead for it is thrown away.
    virtual void close() = 0;
};

// A feed that reads and digests each unit when it is asked for, on the calling thread, into one unit buffer.
class ReadingFeed : public UnitFeed {
public:
    ReadingFeed(ClipSource* source, uint8_t* unitBuffer, const UnitDigest& digest)
        : source(source), unitBuffer(unitBuffer), digest(digest) {}
    bool open() override { return source->open(); }
    const char* path() const override { return source->path(); }
    std::string openError() const override { return source->openError(); }
    bool next(uint8_t tail[kUnitHashBytes]) override;
    bool tailReadable(uint64_t offset, uint32_t length) override {
        return source->readTail(offset, length, unitBuffer);
    }
    uint64_t sizeAfterReading() override { return source->currentSize(); }
    std::string cacheReason() const override { return source->cacheReason(); }
    void close() override { source->close(); }

private:
    ClipSource* source;
    uint8_t* unitBuffer;
    UnitDigest digest;
    uint64_t ordinal = 0;
};

struct VerifySettings {
    bool abortOnMismatch;  // end the clip at its first mismatching unit
};

// What verifying a clip may ask of its source: whether the source is opened at all, and at most how many units
// are read from it (verification takes fewer when its values run out, a read fails or a mismatch ends it).
struct ClipPlan {
    bool opens;
    uint64_t units;
    uint32_t tailBytes;  // the last partial unit, read for its readability once every whole unit was
};
ClipPlan planClip(const ContentIndex& index, const ClipFile& clip);

// Compares the clip's whole units with the values the table lists for its number; each unit's outcome is
// reported as it is known, and the result says what else came of the clip.
ClipResult verifyClip(const ContentIndex& index, UnitFeed* feed, const ClipFile& clip,
                      const VerifySettings& settings, RunReporter* reporter);

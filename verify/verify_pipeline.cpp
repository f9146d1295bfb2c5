// The pipeline's three roles: readers fill slots, which are published in order; workers hash the units of
// published slots in any order; verification takes the hashed units in order and frees each slot behind it.
#include "verify/verify_pipeline.h"

#include <algorithm>
#include <cstring>

#include "io/heap.h"

class VerifyPipeline::Feed : public UnitFeed {
public:
    Feed(VerifyPipeline* pipeline, size_t position) : pipeline(pipeline), position(position) {}

    bool open() override {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        for (;;) {
            while (pipeline->freeStaleSlot(position)) {
            }
            if (pipeline->opened[position] != OpenState::Pending) break;
            // A reader that ended without opening it (it never should) must not leave verification waiting.
            if (pipeline->readerDone) return false;
            pipeline->consumerWake.wait(hold);
        }
        if (pipeline->opened[position] == OpenState::Opened) return true;
        path_ = pipeline->failedPaths[position];
        error_ = pipeline->failedErrors[position];
        return false;
    }

    const char* path() const override { return path_.c_str(); }
    std::string openError() const override { return error_; }

    bool next(uint8_t tail[kUnitHashBytes]) override {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        for (;;) {
            Slot* slot = oldestSlot(hold);
            // A later clip's data, or none: nothing more to give.
            if (!slot || slot->position != position || slot->tail || ordinal < slot->first ||
                ordinal >= slot->first + slot->requested) {
                return false;
            }
            const uint32_t k = static_cast<uint32_t>(ordinal - slot->first);
            if (!slot->hashed[k]) {
                pipeline->consumerWake.wait(hold);
                continue;
            }
            // A unit that could not be read is passed over like any other.
            const bool readable = slot->readable[k] != 0;
            if (readable) std::memcpy(tail, &slot->tails[size_t(k) * kUnitHashBytes], kUnitHashBytes);
            ++ordinal;
            if (k + 1 == slot->requested) pipeline->freeOldest();
            return readable;
        }
    }

    bool tailReadable(uint64_t, uint32_t) override {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        Slot* slot = oldestSlot(hold);
        if (!slot || slot->position != position || !slot->tail) return false;
        const bool readable = slot->readable[0] != 0;
        pipeline->freeOldest();
        return readable;
    }

    uint64_t sizeAfterReading() override {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        pipeline->consumerWake.wait(hold, [&] { return pipeline->sized[position] || pipeline->readerDone; });
        return pipeline->sized[position] ? pipeline->finalSizes[position] : UINT64_MAX;
    }

    std::string cacheReason() const override {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        return pipeline->cacheReasons[position];
    }

    void close() override {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        pipeline->closedThrough = position;
        // What was read ahead for it is not hashed any more; whatever the reader still publishes for it is
        // published discarded, and all of it is freed by the next clip's feed.
        for (uint64_t s = pipeline->nextTake; s < pipeline->nextFill; ++s) {
            Slot& slot = pipeline->slotAt(s);
            if (slot.position <= position) {
                slot.discarding = true;
                pipeline->spareBufferOf(slot);
            }
        }
        while (pipeline->freeStaleSlot(position + 1)) {
        }
        pipeline->wakeReaders();
    }

private:
    // The oldest slot once it holds this clip's data or a later clip's, after freeing what earlier clips left
    // (waiting for a worker that still reads one); null when the reader has ended with nothing more.
    Slot* oldestSlot(std::unique_lock<std::mutex>& hold) {
        for (;;) {
            while (pipeline->freeStaleSlot(position)) {
            }
            if (pipeline->nextTake != pipeline->nextFill) {
                Slot& slot = pipeline->slotAt(pipeline->nextTake);
                if (slot.position >= position) return &slot;
            } else if (pipeline->readerDone) {
                return nullptr;
            }
            pipeline->consumerWake.wait(hold);
        }
    }

    VerifyPipeline* pipeline;
    size_t position;
    uint64_t ordinal = 0;
    std::string path_;
    std::string error_;
};

VerifyPipeline::VerifyPipeline(std::vector<PipelineClip> clipList, const UnitDigest& unitDigest,
                               unsigned workers, uint32_t chunk, uint32_t bufferCount, uint32_t readerThreads)
    : clips(std::move(clipList)),
      digest(unitDigest),
      workerCount(workers != 0 ? workers : 1),
      chunkUnits(chunk != 0 ? chunk : 1),
      // A slot outlives its buffer until verification takes its units; with twice as many slots, reading
      // goes on into the spare buffers while verification waits for a core.
      ring(2 * size_t(bufferCount != 0 ? bufferCount : 1)),
      buffers(bufferCount != 0 ? bufferCount : 1, nullptr),
      opened(clips.size(), OpenState::Pending),
      failedPaths(clips.size()),
      failedErrors(clips.size()),
      finalSizes(clips.size(), UINT64_MAX),
      cacheReasons(clips.size()),
      sized(clips.size(), 0) {
    for (uint32_t i = 0; i < (readerThreads != 0 ? readerThreads : 1); ++i) {
        readers.emplace_back(new Reader);
        readers.back()->leads = i == 0;
    }
}

VerifyPipeline::~VerifyPipeline() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    workerWake.notify_all();
    for (std::thread& worker : workers) worker.join();
    for (uint8_t* buffer : buffers) heapFreeAligned(buffer);
}

bool VerifyPipeline::start() {
    for (uint8_t*& buffer : buffers) {
        // Aligned as reads around the system's cache want it, so that they land here without a copy.
        buffer = static_cast<uint8_t*>(heapAllocAligned(size_t(chunkUnits) * kHashUnitSize, kReadBufferAlignment));
        if (!buffer) return false;
    }
    spareBuffers = buffers;
    for (Slot& slot : ring) {
        slot.readable.assign(chunkUnits, 0);
        slot.hashed.assign(chunkUnits, 0);
        slot.tails.assign(size_t(chunkUnits) * kUnitHashBytes, 0);
    }
    // A system that refuses more threads leaves fewer workers; none at all leaves the caller to read and
    // hash on its own.
    try {
        for (unsigned i = 0; i < workerCount; ++i) workers.emplace_back([this] { hashUnits(); });
    } catch (...) {
    }
    return !workers.empty();
}

void VerifyPipeline::hashUnits() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        Slot* work = nullptr;
        uint32_t k = 0;
        for (uint64_t s = nextTake; s < nextFill && !work; ++s) {
            Slot& slot = slotAt(s);
            if (!slot.discarding && !slot.tail && slot.claimed < slot.requested) {
                work = &slot;
                k = slot.claimed++;
            }
        }
        if (!work) {
            if (stopping) return;
            workerWake.wait(hold);
            continue;
        }
        // An unreadable unit has nothing to hash; it is done as soon as it is claimed.
        if (work->readable[k]) {
            hold.unlock();
            uint8_t tail[kUnitHashBytes];
            digest.tailOf(work->data + size_t(k) * kHashUnitSize, tail);
            hold.lock();
            std::memcpy(&work->tails[size_t(k) * kUnitHashBytes], tail, kUnitHashBytes);
        }
        work->hashed[k] = 1;
        ++work->finished;
        spareBufferOf(*work);
        // Verification takes a slot's units together: it is woken once the slot is hashed, or, for a slot it is
        // throwing away, once no worker reads it any more, not after every unit.
        if (work->finished == work->requested || (work->discarding && work->finished == work->claimed)) {
            consumerWake.notify_one();
        }
    }
}

bool VerifyPipeline::freeStaleSlot(size_t position) {
    if (nextTake == nextFill) return false;
    Slot& slot = slotAt(nextTake);
    if (slot.position >= position) return false;
    slot.discarding = true;
    // A worker may still be reading it; the slot waits for the last one.
    if (slot.finished != slot.claimed) return false;
    freeOldest();
    return true;
}

void VerifyPipeline::freeOldest() {
    // Every worker is done with it, so its buffer is spare if it was not already.
    Slot& slot = slotAt(nextTake);
    if (slot.data) {
        spareBuffers.push_back(slot.data);
        slot.data = nullptr;
    }
    ++nextTake;
    wakeReadersOfCursor();
}

void VerifyPipeline::spareBufferOf(Slot& slot) {
    // Nothing reads it once every unit a worker took is done and no more will be taken.
    const bool taken = slot.discarding || slot.tail || slot.claimed == slot.requested;
    if (!slot.data || !taken || slot.finished != slot.claimed) return;
    spareBuffers.push_back(slot.data);
    slot.data = nullptr;
    wakeReadersOfCursor();
}

void VerifyPipeline::wakeReadersOfCursor() {
    // The others can use the room only inside the clip they joined.
    for (const std::unique_ptr<Reader>& reader : readers) {
        if (reader->leads || reader->joinedAt == cursor) reader->wake.notify_one();
    }
}

void VerifyPipeline::wakeReaders() {
    for (const std::unique_ptr<Reader>& reader : readers) reader->wake.notify_one();
}

void VerifyPipeline::readAll(DiscSource* source) {
    // More threads keep requests in flight while one waits for a core after its read came back, which with
    // every core hashing it often does. Threads the system refuses leave the reading to fewer.
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < readers.size(); ++i) {
            Reader* reader = readers[i].get();
            helpers.emplace_back([this, source, reader] { readClips(source, reader); });
        }
    } catch (...) {
    }
    readClips(source, readers[0].get());
    for (std::thread& helper : helpers) helper.join();
    {
        std::lock_guard<std::mutex> hold(lock);
        readerDone = true;
    }
    consumerWake.notify_one();
}

void VerifyPipeline::readClips(DiscSource* source, Reader* reader) {
    for (;;) {
        ReadJob job;
        {
            std::unique_lock<std::mutex> hold(lock);
            job = nextJob(hold, *reader);
        }
        switch (job.kind) {
            case ReadJob::Kind::Open:
                openAtCursor(source, reader, job.position);
                break;
            case ReadJob::Kind::Join: {
                reader->triedJoining = job.position;
                std::unique_ptr<ClipSource> clip = source->openParallelClip(clips[job.position].listIndex);
                // A reader that cannot be had leaves the clip to the others; so does one the system reads
                // through its cache, as its read-ahead serves one reader best.
                if (clip && clip->open() && clip->cacheReason().empty()) {
                    reader->clip = std::move(clip);
                    reader->position = job.position;
                    std::lock_guard<std::mutex> hold(lock);
                    reader->joinedAt = job.position;
                }
                break;
            }
            case ReadJob::Kind::Units:
            case ReadJob::Kind::Tail:
                readChunk(reader, job);
                break;
            case ReadJob::Kind::Finish:
                finishAtCursor(reader, job);
                break;
            case ReadJob::Kind::Leave:
            case ReadJob::Kind::Done:
                if (reader->clip) reader->clip->close();
                reader->clip.reset();
                reader->position = kNone;
                if (!reader->leads) {
                    std::lock_guard<std::mutex> hold(lock);
                    reader->joinedAt = kNone;
                }
                if (job.kind == ReadJob::Kind::Done) return;
                break;
        }
    }
}

VerifyPipeline::ReadJob VerifyPipeline::nextJob(std::unique_lock<std::mutex>& hold, Reader& reader) {
    ReadJob job;
    for (;;) {
        if (reader.clip && reader.position != cursor) {
            job.kind = ReadJob::Kind::Leave;
            return job;
        }
        while (stage == Stage::Unopened && cursor < clips.size() && !clips[cursor].plan.opens) ++cursor;
        if (cursor == clips.size()) {
            job.kind = ReadJob::Kind::Done;
            return job;
        }
        const ClipPlan& plan = clips[cursor].plan;
        job.position = cursor;
        if ((stage == Stage::Units || stage == Stage::Tail) && cancelled(cursor)) {
            cursorWhole = false;
            stage = Stage::Finishing;
            wakeReaders();  // the leading reader may be waiting to finish it
        }
        if (stage == Stage::Units && cursorUnit == plan.units) {
            // Once every whole unit is read, the rest of the clip is read too, only to know that it can be.
            stage = plan.tailBytes != 0 ? Stage::Tail : Stage::Finishing;
            wakeReaders();
        }
        switch (stage) {
            case Stage::Unopened:
                // Only the leading reader opens, and it asks again only once it has.
                if (reader.leads) {
                    job.kind = ReadJob::Kind::Open;
                    return job;
                }
                break;
            case Stage::Units:
            case Stage::Tail:
                if (reader.position != cursor) {
                    // Another opening pays only where more than a chunk is left, and while the first
                    // reads around the cache; one that failed would fail again.
                    if (!reader.leads && reader.triedJoining != cursor && stage == Stage::Units &&
                        plan.units - cursorUnit > chunkUnits && cacheReasons[cursor].empty()) {
                        job.kind = ReadJob::Kind::Join;
                        return job;
                    }
                    break;
                }
                if (nextReserve - nextTake >= ring.size() || spareBuffers.empty()) break;
                job.slot = &slotAt(nextReserve++);
                job.slot->data = spareBuffers.back();
                spareBuffers.pop_back();
                job.first = cursorUnit;
                if (stage == Stage::Units) {
                    job.kind = ReadJob::Kind::Units;
                    const uint64_t left = plan.units - cursorUnit;
                    job.count = left < chunkUnits ? uint32_t(left) : chunkUnits;
                    cursorUnit += job.count;
                } else {
                    job.kind = ReadJob::Kind::Tail;
                    job.count = 1;
                    stage = Stage::Finishing;
                }
                ++readsOut;
                return job;
            case Stage::Finishing:
                // The size is taken once no read of the clip is out any more.
                if (reader.leads && readsOut == 0) {
                    job.kind = ReadJob::Kind::Finish;
                    job.whole = cursorWhole;
                    return job;
                }
                break;
        }
        reader.wake.wait(hold);
    }
}

void VerifyPipeline::openAtCursor(DiscSource* source, Reader* reader, size_t position) {
    std::unique_ptr<ClipSource> clip = source->openClip(clips[position].listIndex);
    const bool ok = clip->open();
    {
        std::lock_guard<std::mutex> hold(lock);
        opened[position] = ok ? OpenState::Opened : OpenState::Failed;
        if (ok) {
            cacheReasons[position] = clip->cacheReason();
            stage = Stage::Units;
        } else {
            failedPaths[position] = clip->path();
            failedErrors[position] = clip->openError();
            advanceCursor();
        }
        wakeReaders();
    }
    consumerWake.notify_one();
    if (ok) {
        reader->clip = std::move(clip);
        reader->position = position;
    }
}

void VerifyPipeline::readChunk(Reader* reader, const ReadJob& job) {
    ClipSource* clip = reader->clip.get();
    Slot* slot = job.slot;
    const bool tail = job.kind == ReadJob::Kind::Tail;
    // The slot lies outside the range the others look at until it is published.
    if (tail) {
        const uint32_t tailBytes = clips[job.position].plan.tailBytes;
        slot->readable[0] = clip->readTail(job.first * kHashUnitSize, tailBytes, slot->data);
    } else {
        const uint32_t got = clip->readUnits(job.first, job.count, slot->data);
        std::fill(slot->readable.begin(), slot->readable.begin() + got, uint8_t(1));
        // A request that failed part way is tried again a unit at a time, so that only the units that really
        // fail are called unreadable, and every unit after them is still read.
        for (uint32_t u = got; u < job.count; ++u) {
            slot->readable[u] = clip->readUnits(job.first + u, 1, slot->data + size_t(u) * kHashUnitSize) == 1;
        }
    }
    // A file system may refuse direct reads only once they are made: known before its units are.
    std::string reason = clip->cacheReason();
    bool published = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        std::string& said = cacheReasons[job.position];
        if (said.empty() && !reason.empty()) said = std::move(reason);
        published = markRead(slot, job.position, job.first, job.count, tail);
        // The leading reader may be waiting for the last read of the clip to take its size.
        if (--readsOut == 0) readers[0]->wake.notify_one();
    }
    if (published) {
        workerWake.notify_all();
        consumerWake.notify_one();
    }
}

void VerifyPipeline::finishAtCursor(Reader* reader, const ReadJob& job) {
    // Its size after the last read, for verification to compare with the listed one.
    const uint64_t size = job.whole ? reader->clip->currentSize() : UINT64_MAX;
    std::string reason = reader->clip->cacheReason();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!reason.empty()) cacheReasons[job.position] = std::move(reason);
        finalSizes[job.position] = size;
        sized[job.position] = 1;
        advanceCursor();
        wakeReaders();
    }
    consumerWake.notify_one();
    reader->clip->close();
    reader->clip.reset();
    reader->position = kNone;
}

void VerifyPipeline::advanceCursor() {
    ++cursor;
    stage = Stage::Unopened;
    cursorUnit = 0;
    readsOut = 0;
    cursorWhole = true;
}

bool VerifyPipeline::markRead(Slot* slot, size_t position, uint64_t first, uint32_t requested, bool tail) {
    slot->position = position;
    slot->first = first;
    slot->requested = requested;
    slot->claimed = 0;
    slot->finished = 0;
    slot->discarding = cancelled(position);
    slot->tail = tail;
    // Every unit, readable or not, is marked done by a worker, so a slot is never freed while one holds it.
    std::fill(slot->hashed.begin(), slot->hashed.end(), uint8_t(0));
    slot->ready = true;
    const uint64_t before = nextFill;
    while (nextFill != nextReserve && slotAt(nextFill).ready) {
        Slot& next = slotAt(nextFill);
        next.ready = false;
        // Verification may have closed its clip while it waited for an earlier slot.
        if (cancelled(next.position)) next.discarding = true;
        // A tail's bytes, and a closed clip's, are never hashed.
        spareBufferOf(next);
        ++nextFill;
    }
    return nextFill != before;
}

std::unique_ptr<UnitFeed> VerifyPipeline::feed(size_t position) {
    return std::unique_ptr<UnitFeed>(new Feed(this, position));
}

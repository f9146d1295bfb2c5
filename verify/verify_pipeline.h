// VerifyPipeline: clips read ahead on a few threads, their units hashed on several, and handed to
// verification strictly in clip and unit order, so that a run takes as long as the slower of reading and
// hashing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "verify/clip_verify.h"
#include "verify/disc_source.h"
#include "verify/unit_digest.h"

// One clip of the run as the reader sees it: the listing entry, and what verification will ask of it.
struct PipelineClip {
    size_t listIndex;
    ClipPlan plan;
};

class VerifyPipeline {
public:
    // chunkUnits units are read with one request into one of `buffers` chunk buffers, which is free again as
    // soon as its units are hashed; up to `readers` requests are out at once where the source gives more than
    // one reader of a clip.
    VerifyPipeline(std::vector<PipelineClip> clips, const UnitDigest& digest, unsigned workers, uint32_t chunkUnits,
                   uint32_t buffers, uint32_t readers);
    ~VerifyPipeline();
    VerifyPipeline(const VerifyPipeline&) = delete;
    VerifyPipeline& operator=(const VerifyPipeline&) = delete;

    // Takes the buffers and starts the hash workers; false when either cannot be had.
    bool start();
    // Opens and reads every clip whose plan opens it, in order, on the calling thread, which must be the one
    // that owns the source, and on more threads wherever the source gives more readers of the clip. Returns
    // when all are read, or closed early by verification.
    void readAll(DiscSource* source);
    // The feed of clip `position`; verification takes them in order, each closed before the next is opened.
    std::unique_ptr<UnitFeed> feed(size_t position);

private:
    static constexpr size_t kNone = SIZE_MAX;

    class Feed;
    // A chunk from its reservation until verification has taken its units. Its buffer goes back to the spares
    // once no worker reads it any more, so that reading goes on while verification waits for a core.
    struct Slot {
        uint8_t* data = nullptr;  // a spare buffer, from its reservation until nothing will read it any more
        size_t position = 0;   // which clip
        uint64_t first = 0;    // ordinal of its first unit within the clip
        uint32_t requested = 0;  // units it covers
        uint32_t claimed = 0;    // units handed to workers
        uint32_t finished = 0;   // units the workers are done with
        bool discarding = false; // its clip was closed: no unit is handed out any more
        bool tail = false;       // the clip's last partial unit, read only to know it can be; nothing to hash
        bool ready = false;      // read, and waiting for the slots before it to be published
        std::vector<uint8_t> readable;  // per unit, written by the reader before it publishes the slot
        std::vector<uint8_t> hashed;
        std::vector<uint8_t> tails;  // kUnitHashBytes per unit
    };
    enum class OpenState : uint8_t { Pending, Opened, Failed };
    // Where handing out the reads of the clip at the cursor stands.
    enum class Stage : uint8_t {
        Unopened,   // the leading reader opens it next
        Units,      // its whole units go out a chunk at a time
        Tail,       // its last partial unit goes out next
        Finishing,  // everything went out; once every read came back, the leading reader takes its size
    };
    // One reading thread: the leading one opens each clip and takes its size with the clip's first reader;
    // the others join a clip with a reader of their own, when the source gives one. Each waits on its own
    // condition, so that one that has joined no clip is not woken by every freed slot.
    struct Reader {
        bool leads = false;
        std::unique_ptr<ClipSource> clip;
        size_t position = kNone;  // the clip `clip` reads
        size_t triedJoining = kNone;
        size_t joinedAt = kNone;  // under the lock: `position`, for the others to see
        std::condition_variable wake;
    };
    struct ReadJob {
        enum class Kind : uint8_t { Open, Join, Leave, Units, Tail, Finish, Done };
        Kind kind = Kind::Done;
        size_t position = 0;
        uint64_t first = 0;
        uint32_t count = 0;
        Slot* slot = nullptr;
        bool whole = true;  // Finish: every read of the clip went out
    };

    void hashUnits();
    Slot& slotAt(uint64_t sequence) { return ring[sequence % ring.size()]; }
    // Consumer side, under the lock: frees the oldest slot if it belongs to a clip before `position` and no
    // worker still reads it; true when one was freed.
    bool freeStaleSlot(size_t position);
    void freeOldest();
    // Under the lock: gives the slot's buffer back once nothing will read it any more.
    void spareBufferOf(Slot& slot);
    void wakeReadersOfCursor();
    // Reader side: one thread's reads until every clip is read; `source` is touched only through the clip
    // readers it gives.
    void readClips(DiscSource* source, Reader* reader);
    // Under the lock: what the reader does next, waiting until there is something.
    ReadJob nextJob(std::unique_lock<std::mutex>& hold, Reader& reader);
    void openAtCursor(DiscSource* source, Reader* reader, size_t position);
    void finishAtCursor(Reader* reader, const ReadJob& job);
    void readChunk(Reader* reader, const ReadJob& job);
    // Under the lock: the slot was read; it and every read slot after it that now follows published ones are
    // published. True when any was.
    bool markRead(Slot* slot, size_t position, uint64_t first, uint32_t requested, bool tail);
    void advanceCursor();
    void wakeReaders();
    bool cancelled(size_t position) const { return closedThrough != kNone && position <= closedThrough; }

    std::vector<PipelineClip> clips;
    UnitDigest digest;
    unsigned workerCount;
    uint32_t chunkUnits;
    std::vector<Slot> ring;
    std::vector<uint8_t*> buffers;       // every chunk buffer, to free
    std::vector<uint8_t*> spareBuffers;  // those no slot holds
    std::vector<std::thread> workers;

    std::mutex lock;
    // The first leads. A reader's `wake`: a slot was freed, a buffer came back, a clip closed, or the reading
    // moved on.
    std::vector<std::unique_ptr<Reader>> readers;
    std::condition_variable workerWake;    // a slot was filled, or the pipeline stops
    std::condition_variable consumerWake;  // a slot was hashed or let go, a clip opened, or the readers ended
    uint64_t nextFill = 0;                 // sequence of the next slot published to the workers
    uint64_t nextReserve = 0;              // sequence of the next slot a reader takes
    uint64_t nextTake = 0;                 // sequence of the oldest slot not yet freed
    std::vector<OpenState> opened;
    std::vector<std::string> failedPaths;   // what "cannot open file" names, for clips that did not open
    std::vector<std::string> failedErrors;  // and why
    // A clip's size once the reader is done with it; `sized` says the reader is.
    std::vector<uint64_t> finalSizes;
    std::vector<std::string> cacheReasons;  // as the clip's source gives it, once opened and once read
    std::vector<uint8_t> sized;
    size_t closedThrough = kNone;  // every clip up to this position is closed by verification
    // The clip whose reads are being handed out, how far, and how many of them have not come back.
    size_t cursor = 0;
    Stage stage = Stage::Unopened;
    uint64_t cursorUnit = 0;
    uint32_t readsOut = 0;
    bool cursorWhole = true;  // false once verification closed it before every read went out
    bool readerDone = false;
    bool stopping = false;
};

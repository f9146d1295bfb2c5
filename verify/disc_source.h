// DiscSource: where a run finds a disc's content files and clips; ClipSource: where it reads one clip from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "verify/run_model.h"

// Where a clip's units come from.
class ClipSource {
public:
    virtual ~ClipSource() = default;
    virtual bool open() = 0;
    // Reads `count` units from unit `first` (counted from 0) into `units`, one after another; returns how many
    // were read whole, stopping at the first that could not be.
    virtual uint32_t readUnits(uint64_t first, uint32_t count, uint8_t* units) = 0;
    // Reads the clip's last partial unit, `length` bytes at `offset`, into a buffer of a whole unit; false when
    // not all of it could be read.
    virtual bool readTail(uint64_t offset, uint32_t length, uint8_t* buffer) = 0;
    virtual void close() = 0;
    // The name "cannot open file" reports, and why it could not be opened (empty when nothing is known).
    virtual const char* path() const = 0;
    virtual std::string openError() const { return std::string(); }
    // Its size now, once it has been read: a clip whose size changed while it was read (a copy still being
    // written) was not verified whole.
    virtual uint64_t currentSize() = 0;
    // Why it is read through the system's cache although reads around it were asked for (the file system
    // refused them); empty when it is not, or when reads through the cache were asked for.
    virtual std::string cacheReason() const { return std::string(); }
};

// One content certificate and its content hash table, each whole on the process heap (heapFree), or null
// when that file exists but could not be loaded.
struct ContentPairFiles {
    uint8_t* certificate = nullptr;
    uint64_t certificateSize = 0;
    uint8_t* hashTable = nullptr;
    uint64_t hashTableSize = 0;
    // Whether a file of that name exists, loaded or not.
    bool certificateFound = false;
    bool hashTableFound = false;
    // The files as the run names them when they cannot be used, "AACS/Content000.cer" style, and why one that
    // exists could not be loaded (empty when nothing is known).
    std::string certificateName;
    std::string hashTableName;
    std::string certificateError;
    std::string hashTableError;
    // Where each lies on an image (empty for a folder, whose files are re-read whole).
    std::vector<MediumRange> certificateAreas;
    std::vector<MediumRange> hashTableAreas;
};

enum class PairLookup {
    End,     // the certificate or its hash table does not exist: loading stops
    Loaded,  // both exist; either may still be null (unreadable, empty, a directory, too large)
};

class DiscSource {
public:
    virtual ~DiscSource() = default;

    // The disc's path as the command line gave it.
    virtual const char* path() const = 0;
    // A folder is always there; an image must mount first.
    virtual bool mount() = 0;
    // Why the mount failed, when the system said (empty otherwise).
    virtual std::string mountError() const { return std::string(); }
    // What the mount used besides the main structures, and the structures it could not read.
    virtual void describeMount(std::vector<DiscNote>*, std::vector<DiscDamage>*) {}
    virtual bool hasContentFolder() = 0;
    // When there is none: why, or what the path looks like instead (empty when nothing is known).
    virtual std::string contentFolderError() const { return std::string(); }
    // The content folder as damage names it, "AACS/" style.
    virtual std::string contentFolderPath() const = 0;
    // Pair `index` (0 for Content000.cer and ContentHash000.tbl): both are looked up, and loaded when found.
    virtual PairLookup loadPair(uint32_t index, ContentPairFiles* files) = 0;
    // Every entry of the stream folder in the run's order; none when there is no stream folder. False when
    // the folder exists and could not be read whole, with the stream folder named in *damage.
    virtual bool listClips(std::vector<ClipFile>* clips, DiscDamage* damage) = 0;
    // The reader of entry `index` of the last listing.
    virtual std::unique_ptr<ClipSource> openClip(size_t index) = 0;
    // Another reader of the same entry that shares nothing with the first or with any other, so that another
    // thread can read the clip while the first reader does. It is asked for on that other thread, while the
    // owning thread opens and reads clips. Null when the source has none to give (the default).
    virtual std::unique_ptr<ClipSource> openParallelClip(size_t) { return nullptr; }

    // Where a re-reading tool finds the bytes: the image file (true), or each clip file (false).
    virtual bool mediumIsImage() const { return false; }
    // The image's bytes as its file system records them: more than the file holds when it was cut short.
    virtual uint64_t mediumSize() const { return 0; }
    // The medium bytes that hold bytes [offset, offset + length) of a clip of the last listing, in order;
    // nothing for bytes that lie nowhere (unmapped, or inside a file entry).
    virtual void locateClip(const ClipFile& clip, uint64_t offset, uint64_t length,
                            std::vector<MediumRange>* ranges) const = 0;
};

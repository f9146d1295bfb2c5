// The plain records of a run: what verification finds and what every report is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kHashUnitSize = 196608;
constexpr uint64_t kMinHashedClipSize = 1376256;
// The bytes of a digest that the table keeps for each unit: its last 8.
constexpr uint32_t kUnitHashBytes = 8;

// Bytes of the medium a re-reading tool copies: an image file, or for a disc folder the clip file itself.
struct MediumRange {
    uint64_t offset;
    uint64_t length;
};

// One entry of the stream folder, in the order the run visits it.
struct ClipFile {
    std::string name;  // as the folder or image records it; the name every message shows
    uint64_t size = 0;
    uint32_t number = 0;  // the leading digits of the name
    bool kept = false;    // passes the source's name test; other entries are neither verified nor counted
    // Its data lies where an earlier clip's, or an earlier part of its own, lies (an image only): it is not
    // hashed again, so a forged image cannot make a run read far more than the image holds.
    bool sharesData = false;
    uint32_t sharedSector = 0;  // the first such sector
    size_t listIndex = 0;       // its place in the source's listing
};

// What one unit came to. A new kind is one enumerator here, and every report's `switch` that must learn it.
enum class UnitOutcomeKind : uint8_t {
    Matched,
    Mismatched,
    Unreadable,  // it could not be read; verification went on with the next unit (also the last partial unit)
};

struct UnitOutcome {
    UnitOutcomeKind kind;
    uint64_t offset;  // in the clip
    uint8_t expected[kUnitHashBytes];  // Matched and Mismatched only
    uint8_t actual[kUnitHashBytes];
};

// Why a clip was not verified to its end; the first of these that happened.
enum class Shortfall : uint8_t {
    None,
    NotOpened,     // the clip could not be opened
    NoEntry,       // the table has no entry for its number
    ValuesRanOut,  // it holds more whole units than its runs give values for
    Unreadable,    // it could not be read to the end its size promises
    Shorter,       // it holds fewer whole units than the table lists
    SharedData,    // its data is another clip's, or repeats itself
    SizeChanged,   // its size was not the listed one once it had been read
};

enum class ClipVerdict : uint8_t { Matched, Mismatched, Unverified, Skipped };

// Mismatching and unreadable units a clip's result keeps one by one; the counts of all of them are always whole.
constexpr uint32_t kMaxListedMismatches = 64;
constexpr uint32_t kMaxListedUnreadable = 64;

// Everything a clip came to, handed to the reports whole when it is done.
struct ClipResult {
    bool skipped = false;  // below the smallest hashed size, and listed with no more units than it holds
    Shortfall shortfall = Shortfall::None;
    uint32_t mismatchedUnits = 0;
    uint64_t wholeUnits = 0;   // size ÷ 196,608, rounded down
    uint32_t listedUnits = 0;  // what the table lists for its number
    // Where it stopped, for the shortfall that says so: each field has that one meaning.
    uint32_t noValueAt = 0;       // NoEntry (0) and ValuesRanOut: where its values ran out
    uint64_t unreadableAt = 0;    // Unreadable: the first offset that could not be read
    std::string notOpenedPath;    // NotOpened: the file that could not be opened, as "cannot open file" names it
    std::string notOpenedError;   // NotOpened: why, in the system's words (empty when nothing is known)
    // The first mismatching units, in order.
    std::vector<UnitOutcome> mismatches;
    // Units that could not be read, the last partial unit included, and the offsets of the first of them.
    uint32_t unreadableUnits = 0;
    std::vector<uint64_t> unreadable;
    // Why it was read through the system's cache although reads around it were asked for; empty when not.
    std::string cacheReason;
};

// The counters of one run.
struct RunTotals {
    uint32_t totalFiles;  // clip files found that passed the name test, whatever their result
    uint32_t matchedFiles;
    uint32_t mismatchedFiles;
    uint32_t mismatchedHashes;
    uint32_t unreadableUnits;  // of every clip, the last partial units included
    uint32_t unverifiedFiles;
    uint32_t missingFiles;  // listed in the table, carried by no clip file
    uint32_t skippedFiles;
    uint32_t startTicks;
    bool damaged;  // a structure of the disc could not be read or used whole
};

// Why a run verified nothing.
enum class RunFailure : uint8_t {
    NotMounted,       // the path is no folder and no image that mounts
    NoContentFolder,  // no AACS folder
    NoContentTable,   // no content certificate and hash table pair exists
    ContentUnusable,  // content files exist and none could be merged: the damage before it names them
    NoClipListed,     // the merged table lists no clip, so nothing could be verified
    NoMemory,         // no buffer for the units
};

// A structure of the disc that could not be read or used whole. What it hid is reported by the verdict (missing
// or unverified clips); the damage itself keeps the run from calling the disc intact.
enum class DamageKind : uint8_t {
    TableTooLarge,        // the content hash table lists more than the disc can hold
    EntryUnreadable,      // a file entry
    DirectoryUnreadable,  // a directory's data
    ExtentsUnreadable,    // a continuation area of a file's allocation descriptors
    MoreUnrecorded,       // more structures past those named; `path` is empty
    FolderUnreadable,     // a folder of the host that exists and could not be read whole
    NameUnreadable,       // a file name in no encoding the file system defines: the file is left out
    ImageCutShort,        // the image holds fewer sectors than its file system records
    ContentFileUnusable,  // a content certificate or hash table that exists (or whose partner does) and could
                          // not be loaded or merged: the clips of its layer are listed nowhere
    LayersMissing,        // fewer pairs were merged than the certificates name layers
};

struct DiscDamage {
    DamageKind kind;
    std::string path;     // inside the disc, "BDMV/STREAM/" style; a directory ends in '/'
    uint32_t sector = 0;  // where the unreadable structure lies
    uint32_t count = 0;   // MoreUnrecorded: the structures past those named
    uint32_t pairs = 0;   // LayersMissing: the content pairs merged
    uint32_t layers = 0;  // LayersMissing: the layers the certificates name
    uint64_t imageSectors = 0;       // ImageCutShort: the sectors the image holds
    uint64_t fileSystemSectors = 0;  // ImageCutShort: the sectors its file system records
    std::string error{};  // why it could not be read, in the system's words (empty when nothing is known)
    std::vector<MediumRange> areas{};  // where its data lies on an image, when known (a content file's)
};

// A reserve structure the mount used because the main one was unreadable or unusable: said, not counted.
enum class NoteKind : uint8_t {
    ReserveAnchor,    // `sector`: the anchor used instead of the one at sector 256
    ReserveSequence,  // `sector`: first sector of the reserve volume descriptor sequence
    VatBeforeEnd,     // `sector`: the VAT's file entry, found before the image's last sector
    MetadataMirror,   // `sector`: the metadata mirror file's entry, read in place of the metadata file
};

struct DiscNote {
    NoteKind kind;
    uint32_t sector;
};

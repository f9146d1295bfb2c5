// The disc image: the UDF volume mounted, content files and clips looked up and read inside it.
#include "sources/image_source.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "io/block_device.h"
#include "io/host_file.h"
#include "io/image_file.h"
#include "sources/disc_layout.h"
#include "udf/block_mapping.h"
#include "udf/byte_view.h"
#include "udf/directory_tree.h"
#include "udf/file_read.h"
#include "udf/sector_io.h"
#include "udf/udf_volume.h"
#include "udf/volume_descriptors.h"
#include "verify/content_table.h"

namespace {

// A clip inside the image: unit k is read from byte k × 196,608 of the file; a request for many units goes
// to the reader as one range. A second reader of the clip opens the image again and reads through that
// opening, so that it shares nothing with the volume's reads on another thread.
class ImageClipSource : public ClipSource {
public:
    ImageClipSource(UdfVolume* volume, const DirectoryNode* node, const ImageFile* image)
        : volume(volume), node(node), image(image) {}
    ImageClipSource(UdfVolume* volume, const DirectoryNode* node, const char* imagePath)
        : volume(volume), node(node), imagePath(imagePath), own(new (std::nothrow) ImageFile(kOpenDirect)) {
        image = own.get();
        path_ = {own.get(), {nullptr, 0, 0}};
    }
    // The image opened again must still be the one mounted, as far as its size tells.
    bool open() override {
        if (!imagePath) return true;
        uint32_t lastSector = 0;
        return own && own->Open(imagePath) && readLastSector(own.get(), &lastSector) &&
               lastSector == volume->lastSector;
    }
    uint32_t readUnits(uint64_t first, uint32_t count, uint8_t* units) override {
        uint32_t got = 0;
        readFileRange(volume, node, first * kHashUnitSize, units, count * kHashUnitSize, &got, 0, readPath());
        return got / kHashUnitSize;
    }
    // The offset follows whole units, so it starts a sector; the buffer holds a whole unit, so the last sector
    // may be written whole and the tail goes as one read.
    bool readTail(uint64_t offset, uint32_t length, uint8_t* buffer) override {
        uint32_t got = 0;
        return readFileRange(volume, node, offset, buffer, length, &got, 1, readPath()) && got == length;
    }
    void close() override {}
    const char* path() const override { return node->name; }
    uint64_t currentSize() override { return node->size; }
    std::string cacheReason() const override { return image ? HostErrorText(image->cacheReason()) : std::string(); }

private:
    FileReadPath* readPath() { return own ? &path_ : nullptr; }

    UdfVolume* volume;
    const DirectoryNode* node;
    const ImageFile* image;  // null for a device handed over ready-made
    const char* imagePath = nullptr;  // a second reader's image, opened again
    std::unique_ptr<ImageFile> own;
    FileReadPath path_ = {nullptr, {nullptr, 0, 0}};
};

// Marks the kept clips whose data lies where an earlier clip's data, or an earlier part of their own, lies. Sectors
// are claimed in run order, so the first clip to hold data is verified and every later holder is reported.
void markSharedData(std::vector<ClipFile>* clips, const std::vector<const DirectoryNode*>& nodes) {
    std::map<uint64_t, uint64_t> claimed;  // first sector -> end, disjoint
    for (size_t i = 0; i < clips->size(); ++i) {
        ClipFile& clip = (*clips)[i];
        const DirectoryNode* node = nodes[i];
        if (!clip.kept || node->hasEmbeddedData || !node->fileExtents) continue;
        // Only the sectors the file's size reaches are ever read.
        uint64_t sectorsLeft = sectorsFor(clip.size);
        for (uint32_t e = 0; e < node->extentCount && sectorsLeft > 0; ++e) {
            const FileExtent& extent = node->fileExtents[e];
            const uint64_t length = std::min<uint64_t>(sectorsFor(extent.length), sectorsLeft);
            sectorsLeft -= length;
            if (extent.sector == kUnmappedSector || length == 0) continue;
            const uint64_t first = extent.sector;
            const uint64_t end = first + length;
            auto next = claimed.lower_bound(first);
            if (next != claimed.begin() && std::prev(next)->second > first) {
                next = std::prev(next);
            }
            if (!clip.sharesData && next != claimed.end() && next->first < end) {
                clip.sharesData = true;
                clip.sharedSector = static_cast<uint32_t>(std::max(first, next->first));
            }
            // Merge with every claimed interval it touches.
            uint64_t mergedFirst = first;
            uint64_t mergedEnd = end;
            while (next != claimed.end() && next->first <= mergedEnd) {
                mergedFirst = std::min(mergedFirst, next->first);
                mergedEnd = std::max(mergedEnd, next->second);
                next = claimed.erase(next);
            }
            claimed[mergedFirst] = mergedEnd;
        }
    }
}

DamageKind kindOf(VolumeDamageKind kind) {
    switch (kind) {
        case VolumeDamageKind::EntryUnreadable:
            return DamageKind::EntryUnreadable;
        case VolumeDamageKind::DirectoryUnreadable:
            return DamageKind::DirectoryUnreadable;
        case VolumeDamageKind::NameUnreadable:
            return DamageKind::NameUnreadable;
        case VolumeDamageKind::ExtentsUnreadable:
            break;
    }
    return DamageKind::ExtentsUnreadable;
}

class ImageSource : public DiscSource {
public:
    ImageSource(const char* imagePath, BlockDevice* device, bool throughCache)
        : imagePath(imagePath), throughCache(throughCache), device(device) {}

    const char* path() const override { return imagePath; }
    bool mount() override {
        if (!device) {
            ImageFile* file = new (std::nothrow) ImageFile(throughCache ? 0 : kOpenDirect);
            if (!file || !file->Open(imagePath)) {
                delete file;
                return false;
            }
            // The volume owns it from here, and keeps it as long as this source.
            imageFile = file;
            return volume.openDevice(file);
        }
        BlockDevice* given = device;
        device = nullptr;
        return volume.openDevice(given);
    }
    // The system's reason when the image itself cannot be opened; a file that opens and holds no volume has
    // none to give.
    std::string mountError() const override {
        HostFile image;
        return image.Open(imagePath) ? std::string() : HostErrorText(image.LastError());
    }
    ~ImageSource() override { delete device; }

    void describeMount(std::vector<DiscNote>* notes, std::vector<DiscDamage>* damage) override {
        const MountNotes& used = volume.notes;
        if (used.anchorSector != kAnchorSector) notes->push_back({NoteKind::ReserveAnchor, used.anchorSector});
        if (used.reserveSequence) notes->push_back({NoteKind::ReserveSequence, used.sequenceSector});
        if (used.vatSector != 0) notes->push_back({NoteKind::VatBeforeEnd, used.vatSector});
        if (used.metadataMirror) notes->push_back({NoteKind::MetadataMirror, used.mirrorSector});
        // Said once, before what it cuts: the clips in the missing part read short.
        if (used.fileSystemSectors > used.imageSectors) {
            DiscDamage cut{DamageKind::ImageCutShort, ""};
            cut.imageSectors = used.imageSectors;
            cut.fileSystemSectors = used.fileSystemSectors;
            damage->push_back(cut);
        }
        const uint32_t found = volumeDamageCount(&volume);
        uint32_t named = 0;
        for (; const VolumeDamage* record = volumeDamageAt(&volume, named); ++named) {
            DiscDamage unreadable{kindOf(record->kind), record->path ? record->path : ""};
            unreadable.sector = record->sector;
            damage->push_back(unreadable);
        }
        if (found > named) {
            DiscDamage more{DamageKind::MoreUnrecorded, ""};
            more.count = found - named;
            damage->push_back(more);
        }
    }
    std::string contentFolderPath() const override { return inContentFolder(""); }
    bool hasContentFolder() override {
        DirectoryNode* aacs = findNode(&volume, nullptr, inContentFolder("").c_str());
        if (!aacs) return false;
        // Indexed once, so that a folder of many thousand pairs costs a search per file, not a walk.
        for (DirectoryNode* child = aacs->firstChild; child; child = child->nextSibling) contents.push_back(child);
        std::stable_sort(contents.begin(), contents.end(), [](const DirectoryNode* a, const DirectoryNode* b) {
            return std::strcmp(a->name, b->name) < 0;
        });
        return true;
    }

    PairLookup loadPair(uint32_t index, ContentPairFiles* files) override {
        const std::string certificate = contentCertificateName(index);
        const std::string hashTable = contentHashTableName(index);
        files->certificateName = inContentFolder(certificate);
        files->hashTableName = inContentFolder(hashTable);
        files->certificateFound = loadContentFile(certificate.c_str(), &files->certificate, &files->certificateSize,
                                                  &files->certificateError, &files->certificateAreas);
        files->hashTableFound = loadContentFile(hashTable.c_str(), &files->hashTable, &files->hashTableSize,
                                                &files->hashTableError, &files->hashTableAreas);
        return files->certificateFound && files->hashTableFound ? PairLookup::Loaded : PairLookup::End;
    }

    // The children of the stream folder in the tree's order.
    // A stream folder the image holds only in part is damage the mount has named already.
    bool listClips(std::vector<ClipFile>* clips, DiscDamage*) override {
        DirectoryNode* stream = findNode(&volume, nullptr, (std::string(kStreamFolder) + "/").c_str());
        if (!stream) return true;
        for (DirectoryNode* child = stream->firstChild; child; child = child->nextSibling) {
            ClipFile clip;
            clip.name = child->name;
            clip.size = child->isDirectory ? 0 : child->size;
            clip.number = clipNumberOf(child->name);
            clip.kept = !child->isDirectory && isImageClipName(child->name);
            clip.listIndex = clips->size();
            clips->push_back(clip);
            nodes.push_back(child);
        }
        markSharedData(clips, nodes);
        return true;
    }

    std::unique_ptr<ClipSource> openClip(size_t index) override {
        return std::unique_ptr<ClipSource>(new ImageClipSource(&volume, nodes[index], imageFile));
    }
    // Only an image this source opened itself can be opened again. Reads through the cache are left to one
    // reader: the system reads ahead for it, and two readers taking turns would only break its sequence.
    std::unique_ptr<ClipSource> openParallelClip(size_t index) override {
        if (throughCache || !imageFile) return nullptr;
        return std::unique_ptr<ClipSource>(new ImageClipSource(&volume, nodes[index], imagePath));
    }

    bool mediumIsImage() const override { return true; }
    uint64_t mediumSize() const override {
        return std::max(volume.notes.imageSectors, volume.notes.fileSystemSectors) * kSectorSize;
    }
    void locateClip(const ClipFile& clip, uint64_t offset, uint64_t length,
                    std::vector<MediumRange>* ranges) const override {
        if (clip.listIndex < nodes.size()) locateFile(nodes[clip.listIndex], offset, length, ranges);
    }

private:
    // The image bytes under bytes [offset, offset + length) of a file: each extent lies in consecutive sectors
    // from its first one. Data inside the file entry, or in unmapped extents, lies nowhere a copy could mend.
    static void locateFile(const DirectoryNode* node, uint64_t offset, uint64_t length,
                           std::vector<MediumRange>* ranges) {
        if (node->hasEmbeddedData || !node->fileExtents) return;
        const uint64_t end = offset + length;
        uint64_t at = 0;  // the file byte where the extent starts
        for (uint32_t e = 0; e < node->extentCount && at < end; ++e) {
            const FileExtent& extent = node->fileExtents[e];
            const uint64_t extentEnd = at + extent.length;
            const uint64_t from = std::max(at, offset);
            const uint64_t to = std::min(extentEnd, end);
            if (extent.sector != kUnmappedSector && from < to) {
                ranges->push_back({uint64_t(extent.sector) * kSectorSize + (from - at), to - from});
            }
            at = extentEnd;
        }
    }

    // False when AACS/ holds no such name; a file that cannot be read whole leaves *bytes null and says why,
    // and where it lies.
    bool loadContentFile(const char* name, uint8_t** bytes, uint64_t* size, std::string* error,
                         std::vector<MediumRange>* areas) {
        // Of entries with the same name, the first in the folder's order counts, as a path lookup finds it.
        auto found = std::lower_bound(contents.begin(), contents.end(), name,
                                      [](const DirectoryNode* node, const char* n) { return std::strcmp(node->name, n) < 0; });
        if (found == contents.end() || std::strcmp((*found)->name, name) != 0) return false;
        const DirectoryNode* node = *found;
        if (node->isDirectory) {
            *error = HostErrorText(kHostErrorNotAFile);
            return true;
        }
        if (node->size > kMaxContentFileBytes) {
            *error = HostErrorText(kHostErrorTooLarge);
            return true;
        }
        if (node->size == 0) {
            *error = HostErrorText(kHostErrorEmpty);
            return true;
        }
        uint32_t length = 0;
        *bytes = readWholeFile(&volume, node, &length);
        *size = length;
        if (!*bytes) *error = "Could not be read from the image";
        locateFile(node, 0, node->size, areas);
        return true;
    }

    const char* imagePath;
    bool throughCache;
    const ImageFile* imageFile = nullptr;  // the image this source opened, once mounted
    BlockDevice* device;  // until the volume takes it
    UdfVolume volume;
    std::vector<const DirectoryNode*> contents;  // the AACS folder's entries, by name
    std::vector<const DirectoryNode*> nodes;
};

}  // namespace

std::unique_ptr<DiscSource> makeImageSource(const char* path, bool throughCache) {
    return std::unique_ptr<DiscSource>(new ImageSource(path, nullptr, throughCache));
}

std::unique_ptr<DiscSource> makeImageSource(BlockDevice* device, const char* label) {
    return std::unique_ptr<DiscSource>(new ImageSource(label, device, true));
}

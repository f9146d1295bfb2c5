// The disc folder: content files and clips looked up and read through the host's files and wildcard search.
#include "sources/folder_source.h"

#include "io/directory_scan.h"
#include "sources/disc_layout.h"
#include "verify/content_table.h"

namespace {

// A path below the disc's root: the root as given, then the host's separator between every name.
std::string hostPath(const char* root, const std::string& relative) {
    std::string path = root;
    path += kPathSeparator;
    for (char c : relative) path += c == '/' ? kPathSeparator : c;
    return path;
}

class FolderSource : public DiscSource {
public:
    FolderSource(const char* root, bool throughCache) : root(root), throughCache(throughCache) {}

    const char* path() const override { return root; }
    bool mount() override { return true; }
    std::string contentFolderPath() const override { return inContentFolder(""); }
    bool hasContentFolder() override { return IsDirectory(hostPath(root, kContentFolder).c_str()); }
    std::string contentFolderError() const override {
        if (namesFolderInsideDisc(root)) return kGiveDiscRoot;
        const HostError error = PathError(hostPath(root, kContentFolder).c_str());
        return HostErrorIsMissing(error) ? std::string() : HostErrorText(error);
    }

    PairLookup loadPair(uint32_t index, ContentPairFiles* files) override {
        files->certificateName = inContentFolder(contentCertificateName(index));
        files->hashTableName = inContentFolder(contentHashTableName(index));
        files->certificateFound = loadContentFile(hostPath(root, files->certificateName), &files->certificate,
                                                  &files->certificateSize, &files->certificateError);
        files->hashTableFound = loadContentFile(hostPath(root, files->hashTableName), &files->hashTable,
                                                &files->hashTableSize, &files->hashTableError);
        return files->certificateFound && files->hashTableFound ? PairLookup::Loaded : PairLookup::End;
    }

    // The wildcard is the name test: every entry it returns is a clip, in the order the host returns them.
    bool listClips(std::vector<ClipFile>* clips, DiscDamage* damage) override {
        DirectoryScan scan;
        FindEntry entry;
        const std::string pattern = hostPath(root, std::string(kStreamFolder) + "/" + kFolderClipPattern);
        for (bool found = scan.First(pattern.c_str(), &entry); found; found = scan.Next(&entry)) {
            ClipFile clip;
            clip.name = entry.name;
            clip.size = (static_cast<uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow;
            clip.number = clipNumberOf(entry.name);
            clip.kept = true;
            clip.listIndex = clips->size();
            clips->push_back(clip);
        }
        listed = *clips;
        // A folder that is not there holds no clips; one that is there and cannot be read hides them.
        const HostError error = scan.LastError();
        if (error == 0 || HostErrorIsMissing(error)) return true;
        damage->path = std::string(kStreamFolder) + "/";
        damage->error = HostErrorText(error);
        return false;
    }

    // The clip file is its own medium.
    void locateClip(const ClipFile&, uint64_t offset, uint64_t length,
                    std::vector<MediumRange>* ranges) const override {
        ranges->push_back({offset, length});
    }

    std::unique_ptr<ClipSource> openClip(size_t index) override {
        return std::unique_ptr<ClipSource>(
            new HostClipSource(hostPath(root, std::string(kStreamFolder) + "/" + listed[index].name), throughCache));
    }

    // A file opened again reads apart from the first opening. Reads through the cache are left to one reader:
    // the system reads ahead for it, and two readers taking turns would only break its sequence.
    std::unique_ptr<ClipSource> openParallelClip(size_t index) override {
        if (throughCache) return nullptr;
        return openClip(index);
    }

private:
    // False when nothing of that name exists; one that cannot be loaded (empty, unreadable, a directory)
    // leaves *bytes null and says why in *error. A name that cannot even be looked at is there for all the
    // run can tell, and unreadable.
    static bool loadContentFile(const std::string& path, uint8_t** bytes, uint64_t* size, std::string* error) {
        HostError why = PathError(path.c_str());
        if (HostErrorIsMissing(why)) return false;
        // Said alike on every host; Windows refuses to open a folder as a file with "access denied".
        if (why == 0 && IsDirectory(path.c_str())) why = kHostErrorNotAFile;
        if (why == 0) *bytes = LoadWholeFile(path.c_str(), size, kMaxContentFileBytes, &why);
        if (!*bytes) *error = HostErrorText(why);
        return true;
    }

    const char* root;
    bool throughCache;
    std::vector<ClipFile> listed;
};

}  // namespace

std::unique_ptr<DiscSource> makeFolderSource(const char* root, bool throughCache) {
    return std::unique_ptr<DiscSource>(new FolderSource(root, throughCache));
}

// A regular file only, so a FIFO or a socket named like a clip is refused at once instead of waited on; a copy
// still being written is opened all the same.
bool HostClipSource::open() {
    nextUnit = 0;
    endUnit = UINT64_MAX;
    return file.Open(filePath.c_str(), kOpenRegularOnly | kOpenShareWriters | (throughCache ? 0 : kOpenDirect));
}

std::string HostClipSource::openError() const { return HostErrorText(file.LastError()); }

uint32_t HostClipSource::readUnits(uint64_t first, uint32_t count, uint8_t* units) {
    // Past where the file was found to end, every unit is unreadable without asking again.
    if (first >= endUnit) return 0;
    if (first != nextUnit) {
        if (file.Seek(static_cast<int64_t>(first * kHashUnitSize), kSeekBegin) != first * kHashUnitSize) return 0;
        nextUnit = first;
    }
    const uint32_t bytes = file.Read(units, count * kHashUnitSize);
    const uint32_t whole = bytes / kHashUnitSize;
    // A read that fell short may have left the position inside a unit: the next request seeks.
    nextUnit = bytes == count * kHashUnitSize ? nextUnit + whole : UINT64_MAX;
    if (bytes < count * kHashUnitSize && file.LastError() == 0) endUnit = first + whole;
    return whole;
}

bool HostClipSource::readTail(uint64_t offset, uint32_t length, uint8_t* buffer) {
    if (file.Seek(static_cast<int64_t>(offset), kSeekBegin) != offset) return false;
    nextUnit = UINT64_MAX;  // the position is past the units now
    return file.Read(buffer, length) == length;
}

// The disc folder: content files from ROOT/AACS, clips from ROOT/BDMV/STREAM, read through the host's files.
#pragma once

#include <memory>
#include <string>

#include "io/host_file.h"
#include "verify/disc_source.h"

// A disc copied to a folder of the host. Its clips are read around the system's cache where the file system
// allows, unless `throughCache`.
std::unique_ptr<DiscSource> makeFolderSource(const char* root, bool throughCache = false);

// A clip file of a disc folder. Read front to back in requests of many units, with the host's sequential-read
// hint; a request for a unit other than the next one seeks to it first.
class HostClipSource : public ClipSource {
public:
    explicit HostClipSource(std::string path, bool throughCache = false)
        : filePath(std::move(path)), throughCache(throughCache) {}
    bool open() override;
    uint32_t readUnits(uint64_t first, uint32_t count, uint8_t* units) override;
    bool readTail(uint64_t offset, uint32_t length, uint8_t* buffer) override;
    void close() override { file.Close(); }
    const char* path() const override { return filePath.c_str(); }
    std::string openError() const override;
    uint64_t currentSize() override { return file.Size(); }
    std::string cacheReason() const override { return HostErrorText(file.CacheReason()); }

private:
    std::string filePath;
    bool throughCache;
    HostFile file;
    uint64_t nextUnit = 0;
    uint64_t endUnit = UINT64_MAX;  // the first unit the file ended in, once a read found its end
};

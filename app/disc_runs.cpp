// Connecting the disc sources, and the map when one is asked for, to the run.
#include "app/disc_runs.h"

#include "console/console.h"
#include "io/host_file.h"
#include "reports/map_file.h"
#include "sources/folder_source.h"
#include "sources/image_source.h"

namespace {

// A map that could not be written is no success, whatever the disc came to; the result is said all the same.
int runWithMap(DiscSource* source, const RunSettings& settings, RunReporter* reporter, const char* mapPath) {
    if (!mapPath) return runDisc(source, settings, reporter);
    MapFileReporter map(reporter, source, mapPath);
    const int status = runDisc(source, settings, &map);
    if (map.written()) return status;
    printError("tamsel: %s\n", map.failure().c_str());
    return status != 0 ? status : 1;
}

}  // namespace

int runFolder(const char* root, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
              bool throughCache) {
    return runWithMap(makeFolderSource(root, throughCache).get(), settings, reporter, mapPath);
}

int runImage(const char* path, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
             bool throughCache) {
    return runWithMap(makeImageSource(path, throughCache).get(), settings, reporter, mapPath);
}

int runPath(const char* path, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
            bool throughCache) {
    return IsDirectory(path) ? runFolder(path, settings, reporter, mapPath, throughCache)
                             : runImage(path, settings, reporter, mapPath, throughCache);
}

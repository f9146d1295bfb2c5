// Connecting the disc sources to the run.
#include "app/disc_runs.h"

#include "io/host_file.h"
#include "sources/folder_source.h"
#include "sources/image_source.h"

int runFolder(const char* root, const RunSettings& settings, RunReporter* reporter) {
    return runDisc(makeFolderSource(root).get(), settings, reporter);
}

int runImage(const char* path, const RunSettings& settings, RunReporter* reporter) {
    return runDisc(makeImageSource(path).get(), settings, reporter);
}

int runPath(const char* path, const RunSettings& settings, RunReporter* reporter) {
    return IsDirectory(path) ? runFolder(path, settings, reporter) : runImage(path, settings, reporter);
}

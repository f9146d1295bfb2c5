// The runs the front end starts: a disc folder or a disc image, each a source handed to the one run, with the
// map of the areas to read again when one is asked for.
#pragma once

#include "verify/disc_run.h"

// A disc copied to a folder of the host: content files from ROOT/AACS, clips from ROOT/BDMV/STREAM. Clips and
// images are read around the system's file cache unless `throughCache`.
// `mapPath`, when not null, is the folder that takes a map per clip file that needs reading again.
int runFolder(const char* root, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
              bool throughCache = false);
// A disc image file holding a UDF file system; `mapPath`, when not null, the map of the image.
int runImage(const char* path, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
             bool throughCache = false);
// The folder run when the path is a directory, the image run otherwise.
int runPath(const char* path, const RunSettings& settings, RunReporter* reporter, const char* mapPath,
            bool throughCache = false);

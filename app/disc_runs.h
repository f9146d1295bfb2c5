// The runs the front end starts: a disc folder or a disc image, each a source handed to the one run.
#pragma once

#include "verify/disc_run.h"

// A disc copied to a folder of the host: content files from ROOT/AACS, clips from ROOT/BDMV/STREAM.
int runFolder(const char* root, const RunSettings& settings, RunReporter* reporter);
// A disc image file holding a UDF file system.
int runImage(const char* path, const RunSettings& settings, RunReporter* reporter);
// The folder run when the path is a directory, the image run otherwise.
int runPath(const char* path, const RunSettings& settings, RunReporter* reporter);

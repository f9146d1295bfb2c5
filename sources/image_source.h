// The disc image: a UDF file system mounted from an image file or a device, its content files and clips read
// inside it.
#pragma once

#include <memory>

#include "verify/disc_source.h"

class BlockDevice;

// A disc image file holding a UDF file system, read around the system's cache where the file system allows,
// unless `throughCache`.
std::unique_ptr<DiscSource> makeImageSource(const char* path, bool throughCache = false);
// The same over a device already open, which the source owns from here on; `label` names it in messages.
std::unique_ptr<DiscSource> makeImageSource(BlockDevice* device, const char* label);

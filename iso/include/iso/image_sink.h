// The sink contract under the names the ISO 9660 side and its callers use.
#pragma once

#include "tree/image_sink.h"

namespace viz::iso {

using tree::ImageSink;
using tree::kImageTooLarge;
using tree::VolumeIdentity;
using tree::WriteResult;

}  // namespace viz::iso

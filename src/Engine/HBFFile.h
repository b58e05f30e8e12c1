// The HBF file framing around a chunk tree.
#pragma once

#include <cstdint>

#include "Engine/VantorHBF.h"

namespace Vantor3D
{

// Reads what follows the "HBF" magic and its storage byte; the root chunk (owned by
// the caller) or null.
CRootChunk* ReadHBFBody(Stream* pStream, uint8_t storage);

} // namespace Vantor3D

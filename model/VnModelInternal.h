// Shared inside the model system: text conversions with a cut at a whole
// character.
#pragma once

#include "model/VnModel.h"

namespace Vornel {

// Converts text into out (outUnits units with the terminator; > 0). A text
// that does not fit is cut after its last whole character (never half a
// double-byte character or surrogate pair) and terminated. Returns the
// units written without the terminator, or -1 when the text was cut.
int32_t NarrowToWideCut(uint32_t codePage, const char *text, wchar_t *out, int32_t outUnits);
int32_t WideToNarrowCut(uint32_t codePage, const wchar_t *text, char *out, int32_t outBytes);

// The code page of the engine's character set (0: the system's ANSI one).
uint32_t ModelCodePage();

// ---- Model-read data ----
// A block of the read data's chain sized in 64 bits; a size the chain cannot
// take fails (and is logged) like a refused allocation.
void *AllocReadBlock(uint64_t bytes, ModelReadData *data);
// The same limit for scratch from the tracked allocator.
void *TrackedAllocChecked(uint64_t bytes);

} // namespace Vornel

// Vornel 3D models
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
int StartModelSystem();
int StopModelSystem();
// After a device rebuild: the model textures reloaded, the vertex and index
// buffers made again.
int ReloadModelTextures();
int MakeAllBaseVertexBuffers();
// Before the device stops: every model's vertex and index buffers released.
int FreeAllModelVertexBuffers();

} // namespace Vornel

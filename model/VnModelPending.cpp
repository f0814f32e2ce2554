// Model services while no model system exists: nothing to start or free.
#include "model/VnModel.h"

namespace Vornel {

int StartModelSystem() { return 0; }
int StopModelSystem() { return 0; }
int ReloadModelTextures() { return 0; }
int MakeAllBaseVertexBuffers() { return 0; }
int FreeAllModelVertexBuffers() { return 0; }

} // namespace Vornel

// Network services while no network part exists: it is never started.
#include "network/VnNetwork.h"

namespace Vornel {

int StopNetwork() { return 0; }
int PumpSocketMessages(int) { return 0; }
LRESULT HandleSocketEvent(HWND, UINT, WPARAM, LPARAM) { return 0; }

} // namespace Vornel

// The one global draw state, at its defaults until the graphics system starts.
#include "softrender/VnDrawSettings.h"

namespace Vornel {

DrawSettings g_DrawSettings = DRAW_SETTINGS_DEFAULTS;

} // namespace Vornel

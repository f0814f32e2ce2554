// The DirectShow path of the movies while it is not built: every file that
// the Theora player does not take fails to open.
#include "movie/VnMoviePlayer.h"

namespace Vornel {

int OpenMovieDirectShow(void *, MovieRecord *, const char *, int *, int *, int) { return -1; }

} // namespace Vornel

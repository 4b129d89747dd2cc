#pragma once
#include "Picture.h"

// The five pictures, read from the resources folder on first successful use and then kept (read again only if
// the executable, and so its resources folder, is elsewhere).
// nullptr when the picture could not be read; the next call tries again.
PicturePtr Play25x25();
PicturePtr Play100x100();
PicturePtr Stop25x25();
PicturePtr Stop100x100();
PicturePtr Parlora100x100();


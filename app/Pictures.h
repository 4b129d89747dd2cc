#pragma once
#include "Picture.h"

// The five pictures, read from the resources folder on first successful use and then kept until the process
// ends: a kept picture is served without looking at the folder.
// nullptr when the picture could not be read; the next call tries again.
PicturePtr Play25x25();
PicturePtr Play100x100();
PicturePtr Stop25x25();
PicturePtr Stop100x100();
PicturePtr Parlora100x100();


// Forgets the kept pictures, so that a test starts as the process does.
void ForgetPicturesForTesting();

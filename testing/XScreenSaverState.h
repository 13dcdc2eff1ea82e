#pragma once

// Kept free of Xlib's headers, whose macros would reach the other tests of a unity batch.
struct _XDisplay;

namespace testing_support {

// Whether the X server shows its screen saver now, blanked or not, as its
// MIT-SCREEN-SAVER extension reports it; false where it has no such extension.
bool ScreenSaverShows(_XDisplay* display);

}  // namespace testing_support

// The first place of a top-level window without an owner, kept against a fault of the toolkit.
#pragma once

class wxTopLevelWindow;

namespace ui {

// Call it once the window has been placed, before or just after its first show (UI thread). The
// toolkit may make the native window only at that show, at the screen's corner, and then never
// pass the place asked for on to the window manager, as it takes the window to be there already.
// In its first moment on the screen, one the X server has at the corner goes where it was placed;
// one anywhere else stays where the window manager, or the member, put it.
void KeepFirstPlace(wxTopLevelWindow& window);

} // namespace ui

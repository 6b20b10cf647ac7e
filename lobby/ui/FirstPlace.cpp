#include "lobby/ui/FirstPlace.h"

#include <wx/clntdata.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

namespace ui {
namespace {

// The toolkit's calls are looked up in the process (the library is not built against its
// headers).
struct Toolkit {
    using GetWindow = void* (*)(void*);
    using IsViewable = int (*)(void*);
    using GetRootOrigin = void (*)(void*, int*, int*);
    using Move = void (*)(void*, int, int);
    GetWindow getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    IsViewable isViewable = reinterpret_cast<IsViewable>(dlsym(RTLD_DEFAULT, "gdk_window_is_viewable"));
    GetRootOrigin getRootOrigin
        = reinterpret_cast<GetRootOrigin>(dlsym(RTLD_DEFAULT, "gdk_window_get_root_origin"));
    Move move = reinterpret_cast<Move>(dlsym(RTLD_DEFAULT, "gtk_window_move"));

    bool Usable() const { return getWindow && isViewable && getRootOrigin && move; }
};

const Toolkit& Calls()
{
    static const Toolkit toolkit;
    return toolkit;
}

// Watches its window until it is on the screen. The window owns it (as its client object), so it
// goes with the window.
class FirstPlaceKeeper final : public wxClientData, public wxTimer {
public:
    explicit FirstPlaceKeeper(wxTopLevelWindow& window)
        : m_window(window)
        , m_placed(window.GetScreenRect())
    {
    }

    void Notify() override
    {
        constexpr int kMostChecks = 150; // 3 s of 20 ms
        // Hidden before it came on the screen: a later show is no first place.
        if (++m_checks > kMostChecks || !m_window.IsShown()) {
            Stop();
            return;
        }
        const Toolkit& calls = Calls();
        void* native = m_window.GetHandle() ? calls.getWindow(m_window.GetHandle()) : nullptr;
        if (!native || !calls.isViewable(native))
            return;
        // The X server's word, not the toolkit's: the toolkit believes the window is where it
        // was asked to be. Watched for a moment, since the corner may come after the first
        // placing.
        constexpr int kWatchOnScreen = 25; // 0.5 s
        wxPoint origin;
        calls.getRootOrigin(native, &origin.x, &origin.y);
        if (origin == wxPoint(0, 0) && m_placed.GetPosition() != origin) {
            calls.move(m_window.GetHandle(), m_placed.x, m_placed.y);
            m_window.SetSize(m_placed);
            Stop();
        } else if (++m_onScreen >= kWatchOnScreen) {
            Stop();
        }
    }

private:
    wxTopLevelWindow& m_window;
    wxRect m_placed;
    int m_checks = 0;
    int m_onScreen = 0;
};

} // namespace

void KeepFirstPlace(wxTopLevelWindow& window)
{
    if (!Calls().Usable() || window.GetClientObject())
        return;
    auto* keeper = new FirstPlaceKeeper(window);
    window.SetClientObject(keeper);
    keeper->Start(20);
}

} // namespace ui

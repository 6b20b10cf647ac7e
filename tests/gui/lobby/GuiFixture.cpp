#include "GuiFixture.h"

#include "lobby/ui/Modeless.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/control.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

namespace guitest {

namespace {

// A connection of our own to the X server, to read what it has (the toolkit's is its own).
Display* OwnDisplay()
{
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// The 32-bit items (CARDINALs, ATOMs, WINDOWs) of a window property; empty when it has none.
std::vector<long> Cardinals(Display* display, Window window, const char* name, long most = 16)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, AnyPropertyType,
            &type, &format, &count, &after, &data)
            == Success
        && data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

// The X window of a top-level window, asked of the toolkit the process has loaded (the tests are
// not built against its headers and libraries).
Window XWindowOf(wxWindow* top)
{
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    static const auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* gdk = getWindow && getXid && top->GetHandle() ? getWindow(top->GetHandle()) : nullptr;
    return gdk ? getXid(gdk) : None;
}

} // namespace

bool HaveXdo()
{
    static const bool have = Xdo({"version"});
    return have;
}

bool PasteWithKeys(const std::string& text)
{
    const bool set = ui::Invoke(
        [&] {
            if (!wxTheClipboard->Open())
                return false;
            const bool done = wxTheClipboard->SetData(new wxTextDataObject(text));
            wxTheClipboard->Close();
            return done;
        },
        false);
    return set && Xdo({"key", "--clearmodifiers", "ctrl+v"});
}

namespace {

// GLib's structured log, as the toolkit's own logging and its failed assertions reach it (the
// tests are not built against GLib's headers: its few types are spelled out here).
struct LogField {
    const char* key;
    const void* value;
    long length;
};
using LogWriter = int (*)(int level, const LogField* fields, std::size_t count, void* data);
using SetLogWriter = void (*)(LogWriter writer, void* data, void (*destroy)(void*));
constexpr int kLogLevelCritical = 1 << 3;

std::mutex g_criticalsMutex;
std::vector<std::string> g_criticals;
LogWriter g_defaultWriter = nullptr;

std::string FieldText(const LogField& field)
{
    if (!field.value)
        return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

int WriteLog(int level, const LogField* fields, std::size_t count, void* data)
{
    if (level & kLogLevelCritical) {
        std::string domain, message;
        for (std::size_t i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
                domain = FieldText(fields[i]);
            else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
                message = FieldText(fields[i]);
        }
        std::lock_guard lock(g_criticalsMutex);
        g_criticals.push_back(domain + ": " + message);
    }
    // Printed as ever, too.
    return g_defaultWriter ? g_defaultWriter(level, fields, count, data) : 1;
}

} // namespace

void WatchCriticals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const auto set = reinterpret_cast<SetLogWriter>(dlsym(RTLD_DEFAULT, "g_log_set_writer_func"));
        g_defaultWriter = reinterpret_cast<LogWriter>(dlsym(RTLD_DEFAULT, "g_log_writer_default"));
        if (set && g_defaultWriter)
            set(&WriteLog, nullptr, nullptr);
    });
}

std::vector<std::string> TakeCriticals()
{
    std::lock_guard lock(g_criticalsMutex);
    return std::exchange(g_criticals, {});
}

bool IsPlaced(wxWindow* top)
{
    Display* display = OwnDisplay();
    if (!display || !top || !top->IsShownOnScreen())
        return false;
    const Window window = XWindowOf(top);
    if (window == None)
        return false;
    XSync(display, False);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable
        || !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    // A window manager frames every window but the override-redirect ones (popups, menus).
    const bool managed
        = !attributes.override_redirect && !Cardinals(display, root, "_NET_SUPPORTING_WM_CHECK").empty();
    std::vector<long> frame = Cardinals(display, window, "_NET_FRAME_EXTENTS"); // left right top bottom
    if (managed && frame.size() != 4)
        return false;
    if (managed) {
        // A window shown again is framed anew: until then it sits on the root window, its
        // last frame's extents still set.
        Window rootOf = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const bool queried = XQueryTree(display, window, &rootOf, &parent, &children, &count);
        if (children)
            XFree(children);
        if (!queried || parent == root)
            return false;
    }
    if (frame.size() != 4)
        frame.assign(4, 0);
    const wxRect server(static_cast<int>(x - frame[0]), static_cast<int>(y - frame[2]),
        static_cast<int>(attributes.width + frame[0] + frame[1]),
        static_cast<int>(attributes.height + frame[2] + frame[3]));
    return server == top->GetScreenRect();
}

bool IsStackedAbove(wxWindow* upper, wxWindow* lower)
{
    Display* display = OwnDisplay();
    if (!display || !upper || !lower)
        return false;
    const Window up = XWindowOf(upper), down = XWindowOf(lower);
    XSync(display, False);
    // The window manager's list runs from the bottom of the stack to its top.
    const std::vector<long> stack
        = Cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", 1024);
    const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), static_cast<long>(w)); };
    return up != None && down != None && at(up) != stack.end() && at(down) != stack.end() && at(up) > at(down);
}

std::string WindowType(wxWindow* top)
{
    Display* display = OwnDisplay();
    const Window window = display && top ? XWindowOf(top) : None;
    if (window == None)
        return {};
    XSync(display, False);
    const std::vector<long> types = Cardinals(display, window, "_NET_WM_WINDOW_TYPE");
    if (types.empty())
        return {};
    char* name = XGetAtomName(display, static_cast<Atom>(types.front()));
    const std::string out = name ? name : "";
    if (name)
        XFree(name);
    return out;
}

bool GuiTest::Activate(const std::function<wxWindow*()>& find)
{
    if (!WaitUntilPlaced(find))
        return false;
    Display* display = OwnDisplay();
    const Window root = DefaultRootWindow(display);
    if (Cardinals(display, root, "_NET_SUPPORTING_WM_CHECK").empty())
        return true; // no one to ask: the window keeps what focus X gave it
    const Window window = ui::Invoke([&] { return XWindowOf(find()); }, Window(None));
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // from a pager: the user asked for it
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
    return WaitUntil([&] {
        auto* top = dynamic_cast<wxTopLevelWindow*>(find());
        return top && top->IsActive();
    });
}

bool GuiTest::ResizeOnScreen(const std::function<wxWindow*()>& find, int width, int height)
{
    if (!WaitUntilPlaced(find))
        return false;
    const Window window = ui::Invoke([&] { return XWindowOf(find()); }, Window(None));
    if (window == None
        || !Xdo({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)}))
        return false;
    return WaitUntil([&] {
        Display* display = OwnDisplay();
        XWindowAttributes attributes;
        XSync(display, False);
        return XGetWindowAttributes(display, window, &attributes) && attributes.width == width
            && attributes.height == height && IsPlaced(find());
    });
}

bool GuiTest::WaitUntilPlaced(const std::function<wxWindow*()>& find)
{
    return WaitUntil([&] { return IsPlaced(find()); });
}

void GuiTest::SetUp()
{
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display: run under scripts/testenv";
    vnw::GetSettings().uiCancelPollMs = 10;
    setenv("NO_AT_BRIDGE", "1", 0); // no accessibility bus in the tests
    vnw::SetSessionView(&m_view);
    // A critical of the toolkit is a fault of ours (a control given less room than it needs, a
    // widget used before it was made): it fails the test that met it.
    WatchCriticals();
    TakeCriticals();
    ASSERT_TRUE(vnw::UiHost::Start());
    ASSERT_FALSE(vnw::UiHost::IsUiThread());
}

wxWindow* GuiTest::ShowStandInLobby(const wxRect& rect)
{
    m_standInLobby = ui::Invoke(
        [&]() -> wxWindow* {
            auto* lobby
                = new wxFrame(nullptr, wxID_ANY, "Stand-in lobby", rect.GetPosition(), rect.GetSize());
            lobby->Show();
            return lobby;
        },
        static_cast<wxWindow*>(nullptr));
    m_view.lobby = m_standInLobby;
    if (!m_standInLobby || !WaitUntilPlaced([this] { return m_standInLobby; }))
        return nullptr;
    return m_standInLobby;
}

bool IsCentredOver(const wxWindow* window, const wxWindow* over)
{
    const wxPoint a = window->GetScreenRect().GetPosition() + window->GetScreenRect().GetSize() / 2;
    const wxPoint b = over->GetScreenRect().GetPosition() + over->GetScreenRect().GetSize() / 2;
    return std::abs(a.x - b.x) <= 16 && std::abs(a.y - b.y) <= 16;
}

void GuiTest::TearDown()
{
    if (vnw::UiHost::IsRunning())
        ui::Invoke([] { ui::EndAllDialogs(); });
    if (m_standInLobby) {
        m_view.lobby = nullptr;
        ui::Invoke([this] { m_standInLobby->Destroy(); });
        m_standInLobby = nullptr;
    }
    vnw::SetSessionView(nullptr);
    if (!IsSkipped())
        for (const std::string& critical : TakeCriticals())
            ADD_FAILURE() << "critical: " << critical;
}

EndDialogsAtExit::~EndDialogsAtExit()
{
    ui::Invoke([] { ui::EndAllDialogs(); });
}

bool GuiTest::WaitUntil(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ui::Invoke([&] { return pred(); }, false))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

std::string ShotPath(const std::string& name)
{
    std::filesystem::create_directories(VNW_SCREENSHOT_DIR);
    return std::string(VNW_SCREENSHOT_DIR) + "/" + name + ".png";
}

} // namespace

void SaveBitmap(const wxBitmap& bitmap, const std::string& name)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    bitmap.SaveFile(ShotPath(name), wxBITMAP_TYPE_PNG);
}

wxBitmap CaptureWindow(wxWindow* window)
{
    window->Update();
    const wxRect r = window->GetScreenRect();
    if (r.IsEmpty())
        return {};
    // Read from the X server over a connection of our own: the toolkit's screen device context
    // keeps handing back the first picture it read, however the screen changed since.
    Display* display = OwnDisplay();
    if (!display)
        return {};
    XSync(display, False);
    XImage* shot = XGetImage(display, DefaultRootWindow(display), r.GetX(), r.GetY(),
        static_cast<unsigned>(r.GetWidth()), static_cast<unsigned>(r.GetHeight()), AllPlanes, ZPixmap);
    if (!shot)
        return {};
    wxImage image(r.GetWidth(), r.GetHeight(), false);
    for (int y = 0; y < r.GetHeight(); ++y) {
        for (int x = 0; x < r.GetWidth(); ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, static_cast<unsigned char>((pixel & shot->red_mask) >> 16),
                static_cast<unsigned char>((pixel & shot->green_mask) >> 8),
                static_cast<unsigned char>(pixel & shot->blue_mask));
        }
    }
    XDestroyImage(shot);
    return wxBitmap(image);
}

namespace {

bool IsFlat(const wxBitmap& bitmap)
{
    const wxImage image = bitmap.ConvertToImage();
    const unsigned char* p = image.GetData();
    const std::size_t n = std::size_t(image.GetWidth()) * image.GetHeight() * 3;
    for (std::size_t i = 3; i < n; ++i)
        if (p[i] != p[i % 3])
            return false;
    return true;
}

} // namespace

bool GuiTest::Screenshot(const std::function<wxWindow*()>& find, const std::string& name)
{
    wxBitmap shot;
    WaitUntil([&] {
        wxWindow* w = find();
        // Until the window manager has framed the window, its layout is not the last one.
        if (!w || !IsPlaced(wxGetTopLevelParent(w)))
            return false;
        shot = CaptureWindow(w);
        return shot.IsOk() && !IsFlat(shot);
    });
    // A loaded display may not have drawn the window yet when the wait ends: the picture is a
    // record of the test, not a check of it, so the last capture is kept whatever it shows.
    if (!shot.IsOk())
        return false;
    ui::Invoke([&] { SaveBitmap(shot, name); });
    // What a dialog shows is checked too: none of its texts may be cut.
    if (ui::Invoke([&] { return dynamic_cast<wxDialog*>(find()) != nullptr; }, false))
        ExpectTextsFit(find);
    return true;
}

std::vector<std::string> ClippedControls(wxWindow* top)
{
    std::vector<std::string> out;
    std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (!child->IsShown() || child->IsTopLevel())
                continue;
            const wxString label = wxControl::RemoveMnemonics(child->GetLabel());
            const bool boxed = dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxRadioButton*>(child);
            const bool drawn = !dynamic_cast<wxControl*>(child) && !child->GetChildren().size();
            const bool text = dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxButton*>(child) || boxed
                || (drawn && !label.empty());
            if (text) {
                child->InvalidateBestSize(); // what the toolkit says now, its style applied
                // What the text needs: its own extent; a box's indicator besides; a static text
                // or a box as its best size says (a button's best size is a theme's minimum).
                wxClientDC dc(child);
                dc.SetFont(child->GetFont());
                wxSize need = dc.GetMultiLineTextExtent(label.empty() ? wxString("x") : label);
                if (dynamic_cast<wxStaticText*>(child))
                    need = child->GetBestSize(); // a text fits its extent exactly
                else
                    need.x += boxed ? 16 : 4;
                if (boxed)
                    need.IncTo(child->GetBestSize());
                const wxRect rect = child->GetRect();
                const wxSize room = w->GetClientSize();
                const bool inside = rect.GetLeft() >= 0 && rect.GetTop() >= 0 && rect.GetRight() < room.x
                    && rect.GetBottom() < room.y;
                if (need.x > rect.width || need.y > rect.height || !inside)
                    out.push_back("\"" + label.ToStdString() + "\" needs " + std::to_string(need.x) + "x"
                        + std::to_string(need.y) + " at " + std::to_string(rect.x) + ","
                        + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x"
                        + std::to_string(rect.height) + " in " + std::to_string(room.x) + "x"
                        + std::to_string(room.y));
            }
            visit(child);
        }
    };
    if (top)
        visit(top);
    return out;
}

void GuiTest::ExpectTextsFit(const std::function<wxWindow*()>& find)
{
    ASSERT_TRUE(WaitUntil([&] { return find() && IsPlaced(wxGetTopLevelParent(find())); }));
    const std::vector<std::string> clipped
        = ui::Invoke([&] { return ClippedControls(find()); }, std::vector<std::string> {});
    for (const std::string& c : clipped)
        ADD_FAILURE() << "clipped: " << c;
}

} // namespace guitest

#include "GuiFixture.h"

#include "lobby/ui/Modeless.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace guitest {

void GuiTest::SetUp()
{
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display: run under scripts/testenv";
    vnw::GetSettings().uiCancelPollMs = 10;
    setenv("NO_AT_BRIDGE", "1", 0); // no accessibility bus in the tests
    vnw::SetSessionView(&m_view);
    ASSERT_TRUE(vnw::UiHost::Start());
    ASSERT_FALSE(vnw::UiHost::IsUiThread());
}

void GuiTest::TearDown()
{
    if (vnw::UiHost::IsRunning())
        ui::Invoke([] { ui::EndAllDialogs(); });
    vnw::SetSessionView(nullptr);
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
    static Display* display = XOpenDisplay(nullptr);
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
        if (!w)
            return false;
        shot = CaptureWindow(w);
        return shot.IsOk() && !IsFlat(shot);
    });
    // A loaded display may not have drawn the window yet when the wait ends: the picture is a
    // record of the test, not a check of it, so the last capture is kept whatever it shows.
    if (!shot.IsOk())
        return false;
    ui::Invoke([&] { SaveBitmap(shot, name); });
    return true;
}

} // namespace guitest

// libVarnholtNW.so with a display: a box the session shows is a real window of the toolkit,
// captioned "QOR.NET", and the export that asked for it waits for the user's answer.
#include "VarnholtNW.h"

#include <gtest/gtest.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace {

// Runs fn on the library's UI thread and returns its result (wxTheApp is the library's app).
template<class Fn> auto OnUiThread(Fn fn) -> decltype(fn())
{
    std::promise<decltype(fn())> done;
    auto result = done.get_future();
    wxTheApp->CallAfter([&] { done.set_value(fn()); });
    return result.get();
}

wxTopLevelWindow* FindBox()
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(w);
        if (top && top->IsShown() && top->GetTitle() == "QOR.NET")
            return top;
    }
    return nullptr;
}

wxButton* FindButton(wxWindow* parent, const wxString& label)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label)
            return button;
        if (wxButton* inner = FindButton(child, label))
            return inner;
    }
    return nullptr;
}

bool SaveShot(wxWindow* window, const std::string& name)
{
    window->Update();
    const wxRect r = window->GetScreenRect();
    if (r.IsEmpty())
        return false;
    wxBitmap bitmap(r.GetSize());
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, r.GetWidth(), r.GetHeight(), &screen, r.GetX(), r.GetY());
    memory.SelectObject(wxNullBitmap);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    std::filesystem::create_directories(VNW_SCREENSHOT_DIR);
    return bitmap.SaveFile(std::string(VNW_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

} // namespace

TEST(LibraryBox, AnExportCalledTooEarlyExplainsItselfInARealBox)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    auto result = std::async(std::launch::async, [] { return GameClose(); });

    // The box comes up on the library's own UI thread, which the first box started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        if (wxTheApp)
            shown = OnUiThread([] { return FindBox() != nullptr; });
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling with a deadline
    }
    ASSERT_TRUE(shown) << "no box titled QOR.NET appeared";
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the export waits for the answer";

    const bool answered = OnUiThread([] {
        wxTopLevelWindow* box = FindBox();
        bool ok = box && FindButton(box, "OK");
        if (ok) {
            SaveShot(box, "game_close_box");
            wxButton* button = FindButton(box, "OK");
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        }
        return ok;
    });
    ASSERT_TRUE(answered);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1) << "GameClose before InitializeDLL";
}

/*
 * Drives the lobby's own controls from the test's thread while the toolkit runs on another, so
 * work on windows goes through ui::Invoke. The fixture shows a bare frame for each test, the
 * controls under test are placed on it, and it is destroyed before the base fixture lets go of the
 * session view. Checks read back a control's state or the pixels it drew into a memory bitmap;
 * screenshots are saved as a record besides. The message box test turns the roles round: a worker
 * waits on the boxes while the test thread answers them.
 */
#include "GuiFixture.h"

#include "lobby/dialogs/MessageBox.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/DibImage.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include <future>

namespace {

using guitest::GuiTest;

// Owns the frame the controls are created on. A control made with new belongs to its parent window
// and goes with the frame, so the tests do not delete those.
class ControlsGui : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only. Without this check a run
        // without a display would go on to create a frame with no UI host started.
        if (IsSkipped())
            return;
        m_frame = ui::Invoke(
            [] {
                auto* f = new wxFrame(nullptr, wxID_ANY, "Controls", wxPoint(0, 0), wxSize(640, 200));
                // A frame stretches an only child over its client area at every resize, and a
                // window manager's late resize would stretch the controls under test: a second,
                // tiny child keeps the frame from laying out at all.
                new wxWindow(f, wxID_ANY, wxPoint(0, 0), wxSize(1, 1));
                f->Show();
                return f;
            },
            static_cast<wxFrame*>(nullptr));
        ASSERT_TRUE(m_frame);
        // Waits for the window manager's late move and framing, so that later screenshots and
        // sizes are not taken from a frame still being placed.
        ASSERT_TRUE(WaitUntilPlaced([this] { return m_frame; }));
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when m_frame is still null. The frame goes
        // first, while the session view is still set.
        if (m_frame)
            ui::Invoke([this] { m_frame->Destroy(); });
        GuiTest::TearDown();
    }

    wxFrame* m_frame = nullptr;
};

// Renders a status bar into a bitmap of its size.
wxBitmap Rendered(const CGPStatusBarCtrl* bar, const wxSize& size)
{
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    bar->Render(dc, size);
    // The bitmap has to leave the device context before it is read or copied, which callers do at
    // once with the result.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// Counts exact matches only. The blended pixels at the edge of smoothed text do not count, so a
// check on text should ask for a minimum, not a total.
int CountPixels(const wxBitmap& bitmap, const wxColour& colour)
{
    const wxImage image = bitmap.ConvertToImage();
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green()
                && image.GetBlue(x, y) == colour.Blue())
                ++n;
    return n;
}

TEST_F(ControlsGui, StatusBarPartsAndSimpleTextFromAnotherThread)
{
    // The width of 610 is what the edge numbers below rest on; the closing -1 in each list stands
    // for the bar's right end.
    CGPStatusBarCtrl* bar
        = ui::Invoke([this] { return new CGPStatusBarCtrl(m_frame, 1068, wxRect(0, 100, 610, 21)); },
            static_cast<CGPStatusBarCtrl*>(nullptr));
    ASSERT_TRUE(bar);
    const wxSize size(610, 21);
    // At creation: layout 0 with empty texts.
    EXPECT_EQ(
        ui::Invoke([&] { return bar->CurrentEdges(); }, std::vector<int> {}), (std::vector<int> {201, -1}));

    // Called on this (non-UI) thread, as the receive threads call it.
    bar->SetParts(STATUS_LAYOUT_ROOM, {"Room: Main Hall", "Members: 3", "Kind: UDP"});
    // There is no wait here: what SetParts did on the other thread must be in force by the time
    // this call runs on the UI thread.
    ui::Invoke([&] {
        EXPECT_FALSE(bar->IsSimple());
        // At a width of 610, 152 is a quarter (152.5 cut down) and 488 is four fifths.
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {152, 488, -1}));
        EXPECT_EQ(bar->PartText(1), "Members: 3");
        guitest::SaveBitmap(Rendered(bar, size), "statusbar_parts");
    });

    bar->SetSimpleText("Creating Room...", CLR_ATTENTION);
    ui::Invoke([&] {
        EXPECT_TRUE(bar->IsSimple());
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {-1}));
        const wxBitmap shot = Rendered(bar, size);
        guitest::SaveBitmap(shot, "statusbar_simple");
        const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
        // The colour asked for is not compared directly: it is first resolved against the theme's
        // button face, so the expected value follows the theme the test runs under.
        const COLORREF c
            = vnw::ResolveSimpleTextColour(CLR_ATTENTION, RGB(face.Red(), face.Green(), face.Blue()), 0);
        EXPECT_GT(CountPixels(shot, wxColour(GetRValue(c), GetGValue(c), GetBValue(c))), 20);
        // A resize keeps the single part while the simple text is up.
        bar->SetSize(500, 21);
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {-1}));
        // Back to 610, or the edges expected further down (152, 488 and 305) would not hold.
        bar->SetSize(610, 21);
    });

    // NULL brings back the last parts and their texts.
    bar->SetSimpleText(nullptr, CLR_ATTENTION);
    ui::Invoke([&] {
        EXPECT_FALSE(bar->IsSimple());
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {152, 488, -1}));
        EXPECT_EQ(bar->PartText(0), "Room: Main Hall");
        EXPECT_EQ(CountPixels(Rendered(bar, size), wxColour(255, 0, 0)), 0);
    });

    // SetParts while the simple text is up replaces it at once.
    bar->SetSimpleText("Moving into Room...", CLR_ATTENTION);
    bar->SetParts(STATUS_LAYOUT_GAME, {"Game: Duel", "Players: 2"});
    ui::Invoke([&] {
        EXPECT_FALSE(bar->IsSimple());
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {305, -1}));
        // Index 2 held "Kind: UDP" in the room layout; an empty answer shows that the former texts
        // do not linger behind a shorter list.
        EXPECT_EQ(bar->PartText(2), "");
        // The game layout's edge sits at half the width: 305 of 610 before, 200 of 400 now, so a
        // resize works the edges out afresh.
        bar->SetSize(400, 21);
        EXPECT_EQ(bar->CurrentEdges(), (std::vector<int> {200, -1}));
    });
    // Stays outside the Invoke blocks, because Screenshot polls with sleeps on this thread and
    // enters the UI thread by itself for each try.
    EXPECT_TRUE(Screenshot([this] { return m_frame; }, "statusbar_in_frame"));
}

TEST_F(ControlsGui, BitmapButtonShowsItsFourFaces)
{
    CDibBitmapButton* button = ui::Invoke(
        [this] {
            auto* b = new CDibBitmapButton(m_frame, 1044, "&R", wxRect(4, 4, 52, 48));
            EXPECT_TRUE(b->LoadBitmaps(nullptr, 419, 436, 437, 432));
            return b;
        },
        static_cast<CDibBitmapButton*>(nullptr));
    ASSERT_TRUE(button);
    // Atomic because the handler adds to it on the UI thread and the test thread reads it at the
    // end.
    std::atomic<int> clicks {0};
    ui::Invoke([&] {
        button->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
            EXPECT_EQ(e.GetId(), 1044);
            ++clicks;
        });
        // The four faces side by side, each as the button paints it in that state.
        wxBitmap sheet(4 * 56, 48);
        wxMemoryDC sheetDc(sheet);
        sheetDc.SetBackground(*wxWHITE_BRUSH);
        sheetDc.Clear();
        const CDibBitmapButton::Face faces[] = {CDibBitmapButton::FaceUp, CDibBitmapButton::FaceDown,
            CDibBitmapButton::FaceFocus, CDibBitmapButton::FaceDisabled};
        for (CDibBitmapButton::Face f : faces) {
            // A failed ASSERT leaves only this lambda; the test body carries on after the Invoke.
            ASSERT_TRUE(button->FaceBitmap(f).IsOk());
            EXPECT_EQ(button->FaceBitmap(f).GetSize(), wxSize(52, 48));
            // The enumerator serves as the column number. Columns are 56 wide and faces 52, so
            // value 2 is drawn at x = 112 and 4 white pixels part it from the next.
            sheetDc.DrawBitmap(button->FaceBitmap(f), f * 56, 0);
        }
        sheetDc.SelectObject(wxNullBitmap);
        guitest::SaveBitmap(sheet, "button_four_faces");

        // Either face is right here: it depends on whether the button has the keyboard focus,
        // which the display decides.
        EXPECT_EQ(button->CurrentFace() == CDibBitmapButton::FaceFocus
                || button->CurrentFace() == CDibBitmapButton::FaceUp,
            true);
        button->SetPressed(true);
        EXPECT_EQ(button->CurrentFace(), CDibBitmapButton::FaceDown);
        button->SetPressed(false);
        button->Enable(false);
        EXPECT_EQ(button->CurrentFace(), CDibBitmapButton::FaceDisabled);
        // Enabled again so that the painting and the mouse click below meet a working button.
        button->Enable(true);

        // What the button paints is its face.
        wxBitmap painted(52, 48);
        wxMemoryDC dc(painted);
        button->Render(dc);
        dc.SelectObject(wxNullBitmap);
        const wxImage a = painted.ConvertToImage();
        const wxImage b = button->FaceBitmap(button->CurrentFace()).ConvertToImage();
        for (const wxPoint p : {wxPoint(0, 0), wxPoint(26, 10), wxPoint(20, 30), wxPoint(51, 47)})
            EXPECT_EQ(wxColour(a.GetRed(p.x, p.y), a.GetGreen(p.x, p.y), a.GetBlue(p.x, p.y)),
                wxColour(b.GetRed(p.x, p.y), b.GetGreen(p.x, p.y), b.GetBlue(p.x, p.y)));

        // A mouse press and release inside is one click.
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        // The point lies inside the 52 x 48 button. ProcessWindowEvent runs the handlers before it
        // returns, so the face can be checked straight after the press.
        down.SetPosition(wxPoint(10, 10));
        button->ProcessWindowEvent(down);
        EXPECT_EQ(button->CurrentFace(), CDibBitmapButton::FaceDown);
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetPosition(wxPoint(10, 10));
        button->ProcessWindowEvent(up);
    });
    // One, not two: the earlier SetPressed(true) and SetPressed(false) change the face without
    // counting as a click.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(Screenshot([this] { return m_frame; }, "button_in_frame"));
}

TEST_F(ControlsGui, BitmapButtonFacesFromTheLookPack)
{
    // The first button's four ids, one of them refused as a truncated DIB.
    std::vector<std::uint8_t> face(
        vnw::OwnResources().FindBitmap(454).begin(), vnw::OwnResources().FindBitmap(454).end());
    // The header still promises the full picture, but the last 10 bytes of it are gone.
    std::vector<std::uint8_t> truncated(face.begin(), face.end() - 10);
    auto pack
        = vnw::ParseResourcePack(vnw::BuildResourcePack({}, {{1011, face}, {1012, face}, {1013, truncated}}));
    ASSERT_TRUE(pack);
    ui::Invoke([&] {
        CDibBitmapButton b(m_frame, 1052, "&N", wxRect(0, 60, 108, 48));
        // An id of 0 means that the face is not wanted, so the load succeeds with the up face
        // alone.
        EXPECT_TRUE(b.LoadBitmaps(pack.get(), 1011, 0, 0, 0));
        EXPECT_TRUE(b.FaceBitmap(CDibBitmapButton::FaceUp).IsOk());
        EXPECT_FALSE(b.FaceBitmap(CDibBitmapButton::FaceDown).IsOk());

        // 1013 is truncated and 1014 is not in the pack, so the load reports failure, yet the
        // faces that could be read are kept.
        EXPECT_FALSE(b.LoadBitmaps(pack.get(), 1011, 1012, 1013, 1014));
        EXPECT_TRUE(b.FaceBitmap(CDibBitmapButton::FaceUp).IsOk());
        EXPECT_TRUE(b.FaceBitmap(CDibBitmapButton::FaceDown).IsOk());
        EXPECT_FALSE(b.FaceBitmap(CDibBitmapButton::FaceFocus).IsOk());

        // None of these ids is in the pack. The down face of the load before must not survive a
        // failed one.
        EXPECT_FALSE(b.LoadBitmaps(pack.get(), 1021, 1022, 1023, 1024));
        EXPECT_FALSE(b.FaceBitmap(CDibBitmapButton::FaceDown).IsOk());
    });
}

// A 6 x 6 8-bit DIB: a white border around blue.
std::vector<std::uint8_t> BorderedDib(bool topDown = false)
{
    // 40 bytes of header, 2 palette entries of 4 bytes and 6 rows of 8 make 96. A row has 6 pixels
    // but DIB rows are padded to a multiple of 4 bytes.
    std::vector<std::uint8_t> d(40 + 2 * 4 + 8 * 6, 0);
    d[0] = 40;
    d[4] = 6;
    // A negative height marks a DIB stored from the top row down: FA FF FF FF, low byte first, is
    // -6.
    d[8] = topDown ? 0xFA : 6;
    if (topDown)
        d[9] = d[10] = d[11] = 0xFF;
    d[12] = 1;
    d[14] = 8;
    d[32] = 2;
    d[40] = 255;
    d[41] = 255;
    d[42] = 255; // entry 0 white
    d[44] = 255; // entry 1 blue
    // Sets the inner 4 x 4 pixels to entry 1; the zero fill leaves the border at entry 0. Pixels
    // begin at 48, so (1, 1) is byte 57. The pattern is the same upside down, so row order does
    // not affect the checks.
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 5; ++x)
            d[48 + y * 8 + x] = 1;
    return d;
}

TEST_F(ControlsGui, DibImageDrawsWithItsKeyColourTransparent)
{
    ui::Invoke([] {
        CDibImage image;
        ASSERT_TRUE(image.LoadFromBytes(BorderedDib()));
        EXPECT_EQ(image.GetSize(), wxRect(0, 0, 6, 6));
        ASSERT_TRUE(image.GetPalette());
        EXPECT_EQ(image.GetPalette()->entries.size(), 2u);

        wxBitmap target(10, 10);
        wxMemoryDC dc(target);
        dc.SetBackground(*wxGREEN_BRUSH);
        dc.Clear();
        // The image covers 2 to 7 both ways, so (2, 2) and (7, 7) are its white corners, and (4,
        // 4) is its own pixel (2, 2), which is blue.
        image.DrawTransparent(dc, wxPoint(2, 2), wxSize(6, 6), RGB(255, 255, 255));
        dc.SelectObject(wxNullBitmap);
        const wxImage out = target.ConvertToImage();
        EXPECT_EQ(
            wxColour(out.GetRed(2, 2), out.GetGreen(2, 2), out.GetBlue(2, 2)), *wxGREEN); // border: unchanged
        EXPECT_EQ(wxColour(out.GetRed(7, 7), out.GetGreen(7, 7), out.GetBlue(7, 7)), *wxGREEN);
        EXPECT_EQ(wxColour(out.GetRed(4, 4), out.GetGreen(4, 4), out.GetBlue(4, 4)), *wxBLUE);

        // Draw copies only the part of the image under the rectangle.
        wxBitmap part(6, 6);
        wxMemoryDC pdc(part);
        pdc.SetBackground(*wxGREEN_BRUSH);
        pdc.Clear();
        // Pixel (4, 4) is blue in the image but outside the 3 x 3 rectangle, so it must keep the
        // green background.
        image.Draw(pdc, wxRect(0, 0, 3, 3), true);
        pdc.SelectObject(wxNullBitmap);
        const wxImage p = part.ConvertToImage();
        EXPECT_EQ(wxColour(p.GetRed(0, 0), p.GetGreen(0, 0), p.GetBlue(0, 0)), *wxWHITE);
        EXPECT_EQ(wxColour(p.GetRed(2, 2), p.GetGreen(2, 2), p.GetBlue(2, 2)), *wxBLUE);
        EXPECT_EQ(wxColour(p.GetRed(4, 4), p.GetGreen(4, 4), p.GetBlue(4, 4)), *wxGREEN);

        // DrawTransparentBitmap of the library's own 8 x 8 tile.
        wxBitmap tile(8, 8);
        wxMemoryDC tdc(tile);
        tdc.SetBackground(*wxRED_BRUSH);
        tdc.Clear();
        DrawTransparentBitmap(tdc, 451, wxPoint(0, 0), wxSize(8, 8), RGB(255, 255, 255));
        tdc.SelectObject(wxNullBitmap);
        const wxImage t = tile.ConvertToImage();
        EXPECT_EQ(wxColour(t.GetRed(0, 0), t.GetGreen(0, 0), t.GetBlue(0, 0)), *wxRED); // white diagonal
        EXPECT_NE(wxColour(t.GetRed(1, 0), t.GetGreen(1, 0), t.GetBlue(1, 0)), *wxRED);
    });
    EXPECT_TRUE(
        ui::Invoke([] { return LoadResourceIcon(339).IsOk() && LoadResourceCursor(457).IsOk(); }, false));
}

// Gives the first open message box, or null when none is up. It reads the toolkit's dialogs, so it
// is called on the UI thread, as WaitUntil, Screenshot and Invoke do.
CMessageBoxDlg* OpenBox()
{
    for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
        if (auto* box = dynamic_cast<CMessageBoxDlg*>(d))
            return box;
    return nullptr;
}

// The session's ShowMessageBox reaches the wx presenter: a top-down DIB tells the user twice.
TEST_F(ControlsGui, RefusedDibTellsTheUserThroughTheSessionsBoxes)
{
    InstallMessageBoxPresenter();
    // Loaded on a worker because the load does not return until its boxes are answered, and this
    // thread has to answer them.
    auto loaded = std::async(std::launch::async, [] {
        CDibImage image;
        const bool ok = image.LoadFromBytes(BorderedDib(true));
        return !ok && image.IsEmpty();
    });
    // Declared after the future so that it is destroyed first: the future's destructor waits for
    // the worker, which could be stuck on an open box if a check failed.
    guitest::EndDialogsAtExit endDialogs;
    for (const char* text : {"DIB too big", "Cannot load DIB"}) {
        ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); })) << text;
        EXPECT_EQ(GetMessageBoxPresenter().LastShown().text, text);
        EXPECT_EQ(GetMessageBoxPresenter().LastShown().caption, "QOR.NET");
        EXPECT_TRUE(
            Screenshot([] { return OpenBox(); }, text[0] == 'D' ? "box_dib_too_big" : "box_cannot_load_dib"));
        // Answering lets the worker go on, to the second box after the first round and to its
        // result after the second.
        ui::Invoke([] { OpenBox()->EndWith(IDOK); });
    }
    // Waits for the worker to finish, so the presenter is removed only once the worker no longer
    // needs it.
    EXPECT_TRUE(loaded.get());
    SetMessageBoxPresenter(nullptr);
}

} // namespace

#include "lobby/look/XrcResources.h"

#include <wx/panel.h>
#include <wx/xrc/xmlres.h>

namespace {

TEST_F(ControlsGui, XrcTemplatesKeepTheirNumericIds)
{
    const std::string xrc = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxPanel" name="9001">
    <object class="wxButton" name="1170"><label>OK</label></object>
  </object>
</resource>)";
    ui::Invoke([&] {
        EXPECT_TRUE(LoadXrcResources());
        ASSERT_TRUE(
            LoadXrcDocument("test.xrc", {reinterpret_cast<const std::uint8_t*>(xrc.data()), xrc.size()}));
        // The 9 bytes are the text without its terminating zero: an unclosed tag, which has to be
        // refused.
        EXPECT_FALSE(LoadXrcDocument("bad.xrc", {reinterpret_cast<const std::uint8_t*>("<resource"), 9}));
        // A name made of digits serves as the id itself, which is what lets FindWindow find the
        // button by its number below.
        EXPECT_EQ(XRCID("1170"), 1170);
        wxPanel* panel = wxXmlResource::Get()->LoadPanel(m_frame, "9001");
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->FindWindow(1170));
        panel->Destroy();
    });
}

} // namespace

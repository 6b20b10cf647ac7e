/*
 * Checks the lobby's look by drawing it into memory bitmaps and comparing pixels, and checks the
 * icon list by its items, selection and tip. Resource packs are built in memory, so a test decides
 * which strings and pictures exist and which must fall back to the program's own. LookGui resets
 * the global colours around each test and supplies a shown parent panel; IconListGui adds a list
 * and synthetic mouse events. Windows and look globals are handled inside ui::Invoke, while
 * MakeFrame and MakeList are called outside it, because they wait for the UI loop to paint.
 */
#include "GuiFixture.h"

#include "lobby/chat/CIconListBox.h"
#include "lobby/look/DibImage.h"
#include "lobby/chat/KeptLists.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Resources.h"
#include "lobby/look/Text.h"
#include "lobby/chat/TitleTip.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/tooltip.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

// Colours print as their parts in failure messages.
void PrintTo(const wxColour& c, std::ostream* os)
{
    *os << "(" << int(c.Red()) << "," << int(c.Green()) << "," << int(c.Blue()) << ")";
}

namespace {

using guitest::GuiTest;

// A bottom-up 24-bit DIB of one colour.
std::vector<std::uint8_t> SolidDib(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Rows of a DIB are padded to a multiple of four bytes: a width of 10 needs 30 bytes and takes
    // 32, a width of 8 needs 24 and takes 24.
    const int stride = (w * 3 + 3) & ~3;
    // A 40-byte header and then the pixels. The zero fill already gives the header fields not set
    // below their right value, such as no compression.
    std::vector<std::uint8_t> dib(40 + static_cast<std::size_t>(stride * h), 0);
    // Writes the value low byte first, as the format requires: 52 becomes 34 00 00 00 in hex.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dib[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(w));
    // A positive height marks the rows as bottom-up.
    put32(8, static_cast<std::uint32_t>(h));
    // Planes and bits per pixel are 16-bit fields whose values fit the low byte; the high byte
    // stays zero.
    dib[12] = 1;
    dib[14] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For a width of 8, pixel (2, 1) starts at 40 + 24 + 6 = 70. Its bytes are stored
            // blue, green, red.
            const std::size_t at = 40 + static_cast<std::size_t>(y * stride + x * 3);
            dib[at] = b;
            dib[at + 1] = g;
            dib[at + 2] = r;
        }
    return dib;
}

std::unique_ptr<vnw::ResourceModule> Pack(const std::map<unsigned, std::string>& strings,
    const std::map<unsigned, std::vector<std::uint8_t>>& bitmaps = {})
{
    // Goes through the builder and the parser, so the tests read a pack in its stored form rather
    // than a hand-made module.
    return vnw::ParseResourcePack(vnw::BuildResourcePack(strings, bitmaps));
}

wxColour PixelAt(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Draws into a fresh bitmap filled with `fill` and returns its pixels.
template<class Draw> wxImage Paint(const wxSize& size, const wxColour& fill, Draw draw)
{
    wxBitmap bitmap(size, 24);
    {
        // The DC keeps the bitmap selected until the end of this block, and the pixels are read
        // only after it has let go.
        wxMemoryDC dc(bitmap);
        // Pixels the draw function leaves alone keep this colour, which is how the tests see that
        // nothing was painted outside an area.
        dc.SetBackground(wxBrush(fill));
        dc.Clear();
        draw(dc);
    }
    return bitmap.ConvertToImage();
}

class LookGui : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The base set-up can skip or fail the test. Returning here keeps the Invoke below from
        // running without a working UI thread.
        if (IsSkipped() || HasFatalFailure())
            return;
        ui::Invoke([] { vnw::ResetLookColours(); });
    }
    void TearDown() override
    {
        // Tear-down also follows a skipped set-up, when there may be no UI thread to run the
        // closure.
        if (vnw::UiHost::IsRunning())
            ui::Invoke([this] {
                if (m_frame)
                    m_frame->Destroy();
                m_frame = nullptr;
                vnw::DestroyUiFont();
                vnw::ResetLookColours();
            });
        // The base goes last, since the closure above still needs what it set up.
        GuiTest::TearDown();
    }

    // A frame with a panel as the parent of the controls under test, shown and painted once
    // (called on the test's thread: the toolkit maps a window only once its loop runs again).
    wxPanel* MakeFrame(const wxSize& client = wxSize(300, 200))
    {
        // Builds the windows on the UI thread, then waits on the test's thread for the first
        // paint. Use it once per test: a second call would replace m_frame, the one frame that
        // TearDown destroys, and would find m_painted already set.
        wxPanel* panel = ui::Invoke(
            [&] {
                m_frame = new wxFrame(nullptr, wxID_ANY, "look", wxPoint(40, 40));
                m_frame->SetClientSize(client);
                auto* p = new wxPanel(m_frame, wxID_ANY, wxPoint(0, 0), client);
                p->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
                    m_painted = true;
                    // Skip lets the panel's normal painting go on after the flag is set.
                    e.Skip();
                });
                m_frame->Show();
                return p;
            },
            static_cast<wxPanel*>(nullptr));
        EXPECT_TRUE(panel);
        EXPECT_TRUE(WaitUntil([this] { return m_painted.load(); }));
        return panel;
    }

    // Set by the paint handler on the UI thread and polled through WaitUntil, hence atomic.
    std::atomic<bool> m_painted {false};
    wxFrame* m_frame = nullptr;
};

// --- font, background, entry row, buttons -------------------------------------------------

TEST_F(LookGui, FontFromThePackCappedAt12Points)
{
    MakeFrame();
    ui::Invoke([this] {
        // The pack asks for a size above the cap, so the font must come out at 12 points.
        auto pack = Pack({{2002, "200"}});
        vnw::CreateUiFont(m_frame, pack.get());
        ASSERT_NE(g_pUiFont, nullptr);
        EXPECT_DOUBLE_EQ(g_pUiFont->GetFractionalPointSize(), 12.0);
        wxClientDC dc(m_frame);
        // The height is in pixels, worked out from tenths of a point with whole-number division:
        // at 96 dpi, 96 * 120 / 720 = 16.
        EXPECT_EQ(g_nUiFontHeight, dc.GetPPI().y * 120 / 720);
        // The DC needs the new font set explicitly, or the width would be measured with the font
        // it had.
        dc.SetFont(*g_pUiFont);
        EXPECT_EQ(g_nPrivateTextWidth, dc.GetTextExtent("Private").GetWidth());
        EXPECT_GT(g_nPrivateTextWidth, 0);
        EXPECT_EQ(m_frame->GetFont().GetFractionalPointSize(), 12.0);

        // Without a pack the font is 8 points; at 96 dpi the height is 96 * 80 / 720 = 10, the
        // fraction being cut off. The second call replaces the first font without a DestroyUiFont
        // between them.
        vnw::CreateUiFont(m_frame, nullptr);
        EXPECT_DOUBLE_EQ(g_pUiFont->GetFractionalPointSize(), 8.0);
        EXPECT_EQ(g_nUiFontHeight, dc.GetPPI().y * 80 / 720);
        vnw::DestroyUiFont();
        EXPECT_EQ(g_pUiFont, nullptr);
    });
}

TEST_F(LookGui, BackgroundTilesThePackBitmapOrTheOwnOne)
{
    ui::Invoke([] {
        std::unique_ptr<vnw::Palette> palette;
        vnw::LoadLookBackground(nullptr, &palette);
        ASSERT_TRUE(g_bmpBackground.IsOk());
        EXPECT_EQ(g_bmpBackground.GetSize(), wxSize(8, 8));
        const wxImage own = g_bmpBackground.ConvertToImage();
        // 20 is no multiple of 8, so the last tiles are cut off: pixel (19, 19) must match (3, 3)
        // of the tile.
        const wxImage tiled = Paint(
            wxSize(20, 20), *wxGREEN, [](wxDC& dc) { vnw::PaintLookBackground(dc, wxRect(0, 0, 20, 20)); });
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(PixelAt(tiled, x, y), PixelAt(own, x % 8, y % 8)) << x << "," << y;

        auto pack = Pack({}, {{1201, SolidDib(8, 8, 10, 20, 30)}});
        vnw::LoadLookBackground(pack.get(), nullptr);
        const wxImage fromPack = Paint(
            wxSize(16, 16), *wxGREEN, [](wxDC& dc) { vnw::PaintLookBackground(dc, wxRect(0, 0, 16, 16)); });
        EXPECT_EQ(PixelAt(fromPack, 0, 0), wxColour(10, 20, 30));
        // The far corner lies in the fourth tile, so the pack's bitmap is repeated and not drawn
        // just once.
        EXPECT_EQ(PixelAt(fromPack, 15, 15), wxColour(10, 20, 30));
    });
}

TEST_F(LookGui, EntryRowFilledWithTheChatBackgroundInASunkenEdge)
{
    ui::Invoke([] {
        g_crChatBackground = RGB(0, 0, 64);
        // The row covers x 5 to 44 and y 5 to 24, so (44, 24) is its last pixel and (45, 25) the
        // first one diagonally outside.
        const wxRect row(5, 5, 40, 20);
        const wxImage image = Paint(wxSize(50, 30), *wxGREEN, [&](wxDC& dc) { vnw::PaintEntryRow(dc, row); });
        EXPECT_EQ(PixelAt(image, 20, 15), wxColour(0, 0, 64));
        // A sunken edge is two pixels deep: shadow at the outer top left, highlight at the outer
        // bottom right, and the darker shadow one pixel further in.
        EXPECT_EQ(PixelAt(image, 5, 5), wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW));
        EXPECT_EQ(PixelAt(image, 44, 24), wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT));
        EXPECT_EQ(PixelAt(image, 6, 6), wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW));
        EXPECT_EQ(PixelAt(image, 4, 4), *wxGREEN); // nothing outside the row
        EXPECT_EQ(PixelAt(image, 45, 25), *wxGREEN);
    });
}

TEST_F(LookGui, ButtonTakesThePackFacesOnlyWhenAllFourAreThere)
{
    wxPanel* panel = MakeFrame(wxSize(200, 60));
    ui::Invoke([this, panel] {
        // The pack has the faces of the first button, and three of the second's four.
        auto pack = Pack({},
            {{1011, SolidDib(52, 48, 200, 0, 0)}, {1012, SolidDib(52, 48, 0, 200, 0)},
                {1013, SolidDib(52, 48, 0, 0, 200)}, {1014, SolidDib(52, 48, 9, 9, 9)},
                {1021, SolidDib(52, 48, 200, 0, 0)}, {1022, SolidDib(52, 48, 200, 0, 0)},
                {1023, SolidDib(52, 48, 200, 0, 0)}});
        CDibBitmapButton* first
            = vnw::CreateBitmapButton(panel, pack.get(), vnw::kCommandButtons[0], wxRect(0, 0, 52, 48));
        CDibBitmapButton* second
            = vnw::CreateBitmapButton(panel, pack.get(), vnw::kCommandButtons[1], wxRect(60, 0, 52, 48));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);

        EXPECT_EQ(first->GetId(), 1044);
        EXPECT_EQ(first->GetLabel(), "&R");
        EXPECT_EQ(PixelAt(first->FaceBitmap(CDibBitmapButton::FaceUp).ConvertToImage(), 10, 10),
            wxColour(200, 0, 0));
        EXPECT_EQ(PixelAt(first->FaceBitmap(CDibBitmapButton::FaceDisabled).ConvertToImage(), 10, 10),
            wxColour(9, 9, 9));

        // Picture 1024 is not in the pack, so the second button must use its own pictures for all
        // its faces, even those for which the pack has a red one.
        const wxImage ownUp = LoadResourceBitmap(nullptr, 423, nullptr).ConvertToImage();
        const wxImage ownDisabled = LoadResourceBitmap(nullptr, 428, nullptr).ConvertToImage();
        const wxImage up = second->FaceBitmap(CDibBitmapButton::FaceUp).ConvertToImage();
        const wxImage disabled = second->FaceBitmap(CDibBitmapButton::FaceDisabled).ConvertToImage();
        ASSERT_TRUE(ownUp.IsOk());
        // The sizes must agree before the bytes are compared, since memcmp takes its length from
        // the first image alone.
        ASSERT_EQ(up.GetSize(), ownUp.GetSize());
        EXPECT_EQ(0, memcmp(up.GetData(), ownUp.GetData(), std::size_t(up.GetWidth()) * up.GetHeight() * 3));
        EXPECT_EQ(0,
            memcmp(disabled.GetData(), ownDisabled.GetData(),
                std::size_t(disabled.GetWidth()) * disabled.GetHeight() * 3));

        // Without a pack every button has its own faces.
        CDibBitmapButton* plain
            = vnw::CreateBitmapButton(panel, nullptr, vnw::kCommandButtons[0], wxRect(120, 0, 52, 48));
        const wxImage ownFirst = LoadResourceBitmap(nullptr, 419, nullptr).ConvertToImage();
        const wxImage plainUp = plain->FaceBitmap(CDibBitmapButton::FaceUp).ConvertToImage();
        EXPECT_EQ(0,
            memcmp(plainUp.GetData(), ownFirst.GetData(),
                std::size_t(plainUp.GetWidth()) * plainUp.GetHeight() * 3));
    });
    // The picture is drawn by the controls themselves rather than read back from the screen,
    // where a freshly drawn window may not have arrived yet.
    ui::Invoke([this] {
        std::vector<CDibBitmapButton*> buttons;
        // The panel is the frame's only child and holds nothing but these buttons, which is what
        // makes the static_cast valid. A control of another type added to the panel would break
        // it.
        for (wxWindow* child : m_frame->GetChildren().front()->GetChildren())
            buttons.push_back(static_cast<CDibBitmapButton*>(child));
        // Each button gets a cell of 60 pixels for its 52, which leaves a white gap of 8; three
        // buttons give a picture of 180 by 48.
        wxImage picture(60 * int(buttons.size()), 48);
        picture.SetRGB(wxRect(picture.GetSize()), 255, 255, 255);
        for (std::size_t i = 0; i < buttons.size(); ++i)
            picture.Paste(
                Paint(wxSize(52, 48), *wxWHITE, [&](wxDC& dc) { buttons[i]->Render(dc); }), int(60 * i), 0);
        guitest::SaveBitmap(wxBitmap(picture), "look_buttons");
    });
}

// --- tool tips -----------------------------------------------------------------------------

TEST_F(LookGui, ToolTipsByLanguageAndSwitchedChildByChild)
{
    wxPanel* panel = MakeFrame();
    ui::Invoke([this, panel] {
        auto* joinRoom = new wxWindow(panel, 1045, wxPoint(0, 0), wxSize(20, 20));
        auto* entry = new wxWindow(panel, 1068, wxPoint(30, 0), wxSize(20, 20));
        auto* other = new wxWindow(panel, 1064, wxPoint(60, 0), wxSize(20, 20));
        CLobbyToolTips tips;
        // The last argument shows the tips at once. Control 1064 has no text of its own, so it
        // must stay without a tip instead of getting an empty one.
        tips.Init({{1068, entry}, {1045, joinRoom}, {1064, other}}, vnw::kLanguageGerman, true);
        EXPECT_TRUE(tips.IsShown());
        EXPECT_EQ(
            joinRoom->GetToolTipText(), vnw::FromCp1252("Den Raum betreten, der im Baum angew\xe4hlt ist."));
        EXPECT_EQ(tips.TextOf(entry), vnw::ToolTipText(1068, vnw::kLanguageGerman));
        EXPECT_EQ(other->GetToolTip(), nullptr);

        // Hiding takes the tip off each window, and showing again must restore the text in the
        // language given to Init.
        tips.Show(false);
        EXPECT_EQ(joinRoom->GetToolTip(), nullptr);
        EXPECT_EQ(entry->GetToolTip(), nullptr);
        tips.Show(true);
        EXPECT_EQ(entry->GetToolTipText(),
            wxString(L"Geben Sie hier Ihre Chat-Nachrichten ein. Dr\u00fccken Sie [ENTER], um die Nachricht "
                     L"abzuschicken."));

        CLobbyToolTips english;
        // The window still carries the German tip from the first object. Init with false must
        // remove it, not merely add none.
        english.Init({{1045, joinRoom}}, 9, false);
        EXPECT_EQ(joinRoom->GetToolTip(), nullptr);
        english.Show(true);
        EXPECT_EQ(joinRoom->GetToolTipText(), "Join the Room that is currently selected in the tree.");
    });
}

// --- the icon list box ---------------------------------------------------------------------

class IconListGui : public LookGui {
protected:
    // A list `width` wide, in a shown frame (test thread).
    CIconListBox* MakeList(int width, bool sorted = true)
    {
        wxPanel* panel = MakeFrame(wxSize(width + 40, 140));
        ui::Invoke([&] {
            m_list
                = new CIconListBox(panel, 1066, wxPoint(10, 10), wxSize(width, 120), sorted, wxBORDER_NONE);
            // The client size is set again after creation, so that the row width is exactly the
            // width the test counts on.
            m_list->SetClientSize(width, 120);
        });
        return m_list;
    }
    // Measures with the list's own font, so the result can be compared with the list's layout.
    // Call it on the UI thread, with the list made.
    int TextWidth(const std::string& text) const
    {
        wxClientDC dc(m_list);
        dc.SetFont(m_list->GetFont());
        return dc.GetTextExtent(vnw::FromCp1252(text)).GetWidth();
    }
    // Hands the event straight to the list's handlers. The real pointer stays where it is, which
    // matters when the list itself looks for the item under the pointer.
    void Move(const wxPoint& p)
    {
        wxMouseEvent e(wxEVT_MOTION);
        e.SetPosition(p);
        e.SetEventObject(m_list);
        m_list->GetEventHandler()->ProcessEvent(e);
    }
    // Sends the press without a release, since the list acts on the press.
    void Click(const wxPoint& p)
    {
        wxMouseEvent e(wxEVT_LEFT_DOWN);
        e.SetPosition(p);
        e.SetEventObject(m_list);
        m_list->GetEventHandler()->ProcessEvent(e);
    }

    CIconListBox* m_list = nullptr;
};

TEST_F(IconListGui, SortedInsertExactFindAndCaret)
{
    MakeList(120);
    ui::Invoke([this] {
        // Sorting ignores case, and equal names keep the order in which they were added: "Bob"
        // comes in last and lands behind "bob". The exact search does mind case.
        for (const char* name : {"bob", "Alice", "carl", "Bob"})
            m_list->AddString(name);
        EXPECT_EQ(m_list->GetCount(), 4);
        EXPECT_EQ(m_list->GetText(0), "Alice");
        EXPECT_EQ(m_list->GetText(1), "bob");
        EXPECT_EQ(m_list->GetText(2), "Bob");
        EXPECT_EQ(m_list->GetText(3), "carl");
        EXPECT_EQ(m_list->FindStringExact("Bob"), 2);
        EXPECT_EQ(m_list->FindStringExact("BOB"), -1);
        // 0 means success and -1 an index out of range. The icon number is kept as the item's
        // data.
        EXPECT_EQ(m_list->SetItemIcon(2, 218), 0);
        EXPECT_EQ(m_list->GetItemData(2), 218);
        EXPECT_EQ(m_list->SetItemIcon(9, 218), -1);

        m_list->SetCaretIndex(3);
        m_list->SetSel(3);
        // Returns the number of items left. Caret and selection follow their item: "carl" moves
        // from 3 to 2, and both move with it.
        EXPECT_EQ(m_list->DeleteString(0), 3);
        EXPECT_EQ(m_list->GetCaretIndex(), 2); // still on "carl"
        EXPECT_EQ(m_list->GetSelItems(), (std::vector<int> {2}));
        EXPECT_EQ(m_list->DeleteString(7), -1);

        CIconListBox unsorted(m_list->GetParent(), wxID_ANY, wxPoint(0, 0), wxSize(50, 50), false);
        unsorted.AddString("b");
        unsorted.AddString("a");
        EXPECT_EQ(unsorted.GetText(0), "b");
    });
}

TEST_F(IconListGui, EveryClickTogglesItsItemAndTellsTheParent)
{
    MakeList(120);
    ui::Invoke([this] {
        for (const char* name : {"Ann", "Ben", "Cid"})
            m_list->AddString(name);
        int changes = 0;
        m_list->GetParent()->Bind(wxEVT_LISTBOX, [&](wxCommandEvent& e) {
            if (e.GetId() == 1066)
                ++changes;
        });
        // Rows are 16 pixels high, so y 24 is in row 1 and y 40 in row 2.
        Click(wxPoint(30, 16 + 8)); // "Ben"
        Click(wxPoint(30, 32 + 8)); // "Cid"
        EXPECT_EQ(m_list->GetSelItems(), (std::vector<int> {1, 2}));
        // A second press on row 1 takes it out of the selection, yet the caret still moves there.
        Click(wxPoint(30, 16 + 3));
        EXPECT_EQ(m_list->GetSelItems(), (std::vector<int> {2}));
        EXPECT_EQ(m_list->GetCaretIndex(), 1);
        // Three items end at y 48, so this press changes nothing and sends no event; the count
        // stays at 3.
        Click(wxPoint(30, 100)); // below the last item
        EXPECT_EQ(changes, 3);
        EXPECT_EQ(m_list->ItemFromPoint(30, 100), -1);
        EXPECT_EQ(m_list->ItemFromPoint(-1, 5), -1);
        EXPECT_EQ(m_list->ItemFromPoint(500, 5), -1);
        // y 47 is the last pixel row of item 2, since 3 * 16 = 48.
        EXPECT_EQ(m_list->ItemFromPoint(0, 47), 2);
        // Index -1 stands for all the items at once.
        m_list->SetSel(-1, false);
        EXPECT_EQ(m_list->GetSelCount(), 0);
    });
}

TEST_F(IconListGui, TipOnlyWhenTextPlus26DoesNotFit)
{
    const std::string name = "Maximilian the Magnificent";
    MakeList(100);
    ui::Invoke([&] {
        m_list->AddString(name);
        // A row needs its text width plus 26 pixels. With a text of 150 the limit is 176: a list
        // 176 wide shows no tip, one 175 wide does.
        const int fits = TextWidth(name) + 26;
        m_list->SetClientSize(fits, 120);
        wxRect tip;
        ASSERT_TRUE(m_list->GetTipRect(0, tip));
        // When the text fits, the tip rectangle is just the item's own, and UpdateTip takes that
        // as nothing to show.
        EXPECT_EQ(tip, m_list->GetItemRect(0));
        m_list->UpdateTip(0);
        EXPECT_FALSE(m_list->IsTipShown());

        m_list->SetClientSize(fits - 1, 120);
        ASSERT_TRUE(m_list->GetTipRect(0, tip));
        EXPECT_EQ(tip.width, fits);
        EXPECT_EQ(tip.x, 0);
        m_list->UpdateTip(0);
        ASSERT_TRUE(m_list->IsTipShown());
        // The tip lies exactly over its row, with the same top left corner and height, and is
        // wider by what the text needs.
        const wxRect screen = m_list->GetTip()->GetScreenRect();
        EXPECT_EQ(screen.GetSize(), wxSize(fits, 16));
        EXPECT_EQ(screen.GetPosition(), m_list->ClientToScreen(wxPoint(0, 0)));
        EXPECT_EQ(m_list->GetTip()->m_nItem, 0);
        m_list->UpdateTip(-1);
        EXPECT_FALSE(m_list->IsTipShown());
    });
}

TEST_F(IconListGui, MouseOverALongNameShowsTheTipOnlyInTheActiveWindow)
{
    MakeList(60);
    ui::Invoke([this] {
        m_list->AddString("Bartholomew Longname");
        m_list->AddString("Al"); // sorted first: the long name is row 1
        bool active = false;
        // The query holds a reference to a local variable, so it has to be replaced before this
        // closure ends, as it is below.
        m_list->SetActiveQuery([&] { return active; });
        Move(wxPoint(20, 16 + 8));
        EXPECT_FALSE(m_list->IsTipShown());
        active = true;
        Move(wxPoint(20, 16 + 8)); // the same point again still counts: the last one was not handled
        EXPECT_TRUE(m_list->IsTipShown());
        Move(wxPoint(20, 8)); // "Al" fits
        EXPECT_FALSE(m_list->IsTipShown());
        // One pixel to the side makes this a new point; a repeat of a handled point would not
        // count as a move.
        Move(wxPoint(21, 16 + 8));
        EXPECT_TRUE(m_list->IsTipShown());
        // A change of the list's content re-checks the tip: no item is under the real pointer here.
        m_list->SetActiveQuery([] { return false; });
        m_list->AddString("Zed");
        EXPECT_FALSE(m_list->IsTipShown());
        m_list->SetActiveQuery([] { return true; });
    });
    ui::Invoke([this] {
        // The x differs from the 21 of the last handled move, for the same reason.
        Move(wxPoint(22, 16 + 8));
        EXPECT_TRUE(m_list->IsTipShown());
        // The right button hides it.
        wxMouseEvent down(wxEVT_RIGHT_DOWN);
        down.SetPosition(wxPoint(22, 16 + 8));
        m_list->GetEventHandler()->ProcessEvent(down);
        EXPECT_FALSE(m_list->IsTipShown());
    });
}

TEST_F(IconListGui, RowsAreDrawnWithThePictureWhiteLeftTransparent)
{
    ui::Invoke([] {
        // The background differs from the white and the black of the pictures and from the green
        // fill, so a pixel tells which step painted it.
        g_crChatBackground = RGB(10, 20, 30);
        g_crChatText = RGB(0, 0, 0);
    });
    MakeList(100);
    ui::Invoke([this] {
        m_list->AddString("A");
        m_list->SetItemIcon(0, 419);
        const wxImage picture = LoadResourceBitmap(nullptr, 419, nullptr).ConvertToImage();
        ASSERT_TRUE(picture.IsOk());

        IconListDrawRequest request;
        request.item = 0;
        request.rect = wxRect(0, 0, 100, 16);
        const wxImage plain
            = Paint(wxSize(100, 16), *wxGREEN, [&](wxDC& dc) { m_list->DrawItem(dc, request); });
        int white = 0, painted = 0;
        // Leaves out the row's one-pixel frame and stays left of x 22, so that neither frame nor
        // text is compared with the picture.
        for (int y = 1; y < 15; ++y)
            for (int x = 1; x < std::min(picture.GetWidth(), 22); ++x) {
                const wxColour p = PixelAt(picture, x, y);
                if (p == *wxWHITE) {
                    ++white;
                    ASSERT_EQ(PixelAt(plain, x, y), wxColour(10, 20, 30)) << x << "," << y;
                } else {
                    ++painted;
                    ASSERT_EQ(PixelAt(plain, x, y), p) << x << "," << y;
                }
            }
        // Keeps the loop from passing on a picture that is entirely white, where no icon pixel
        // would have been compared.
        EXPECT_GT(painted, 0);
        EXPECT_EQ(PixelAt(plain, 90, 8), wxColour(10, 20, 30));
        EXPECT_EQ(PixelAt(plain, 0, 0), wxColour(10, 20, 30)); // framed in the background colour

        request.selected = true;
        const wxImage selected
            = Paint(wxSize(100, 16), *wxGREEN, [&](wxDC& dc) { m_list->DrawItem(dc, request); });
        const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        EXPECT_EQ(PixelAt(selected, 90, 8), highlight);
        // The corner belongs to the frame, which must take the highlight colour along with the
        // rest of the row.
        EXPECT_EQ(PixelAt(selected, 99, 15), highlight);

        // No item: only a focus rectangle, the inside left alone.
        IconListDrawRequest none;
        none.rect = wxRect(0, 0, 100, 16);
        const wxImage empty = Paint(wxSize(100, 16), *wxGREEN, [&](wxDC& dc) { m_list->DrawItem(dc, none); });
        EXPECT_EQ(PixelAt(empty, 50, 8), *wxGREEN);
        int border = 0;
        // Each changed pixel adds 1. The look of a focus rectangle depends on the theme, so the
        // test asks for some changed pixels on the top edge, not for a pattern.
        for (int x = 0; x < 100; ++x)
            border += PixelAt(empty, x, 0) != *wxGREEN;
        EXPECT_GT(border, 0);
    });
}

TEST_F(IconListGui, TipPaintsTheItemWiderInABlackFrame)
{
    ui::Invoke([] { g_crChatBackground = RGB(10, 20, 30); });
    MakeList(60);
    ui::Invoke([this] {
        m_list->AddString("Bartholomew Longname");
        m_list->SetSel(0);
        // "Al" sorts in front, so the selected long name becomes row 1, with its selection, and
        // the icon set next goes to "Al".
        m_list->AddString("Al");
        m_list->SetItemIcon(0, 419);
        m_list->UpdateTip(1);
        ASSERT_TRUE(m_list->IsTipShown());
        const wxSize size = m_list->GetTip()->GetClientSize();
        EXPECT_GT(size.GetWidth(), 60);
        const wxImage tip = Paint(size, *wxGREEN, [&](wxDC& dc) { m_list->GetTip()->Render(dc, size); });
        EXPECT_EQ(PixelAt(tip, 0, 0), *wxBLACK);
        // First and last pixel together show that the frame follows the tip's full size and not
        // the list's width.
        EXPECT_EQ(PixelAt(tip, size.GetWidth() - 1, size.GetHeight() - 1), *wxBLACK);
        // Selected in the list, so drawn in the selection colour.
        EXPECT_EQ(PixelAt(tip, size.GetWidth() - 3, 8), wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    });
    // The list's rows, and below them the tip, as the list and the tip draw them.
    ui::Invoke([this] {
        const wxSize tipSize = m_list->GetTip()->GetClientSize();
        const int rows = m_list->GetCount();
        // Two rows of 16, a gap of 4 and the tip below: with a tip 16 high the picture is 52 high.
        const wxImage picture
            = Paint(wxSize(std::max(tipSize.x, 60), rows * 16 + 4 + tipSize.y), *wxWHITE, [&](wxDC& dc) {
                  if (g_pUiFont)
                      dc.SetFont(*g_pUiFont);
                  else
                      dc.SetFont(m_list->GetFont());
                  for (int i = 0; i < rows; ++i) {
                      IconListDrawRequest row;
                      row.item = i;
                      row.selected = m_list->GetSel(i) > 0;
                      row.rect = wxRect(0, 16 * i, 60, 16);
                      m_list->DrawItem(dc, row);
                  }
                  // Render draws from (0, 0), so the origin is moved down to put the tip below the
                  // rows, at y 36 for two of them.
                  dc.SetDeviceOrigin(0, rows * 16 + 4);
                  m_list->GetTip()->Render(dc, tipSize);
              });
        guitest::SaveBitmap(wxBitmap(picture), "look_icon_list_and_tip");
    });
}

TEST_F(IconListGui, ContextMenuAndDestructionWithAShownTip)
{
    MakeList(60);
    ui::Invoke([this] {
        std::unique_ptr<wxMenu> menu = m_list->MakeContextMenu();
        ASSERT_EQ(menu->GetMenuItemCount(), 1u);
        EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), 57755);
        EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabel(), "&Clear All Selections");

        m_list->AddString("Bartholomew Longname");
        m_list->UpdateTip(0);
        ASSERT_TRUE(m_list->IsTipShown());
        // The tip is one of the list's windows and goes with it.
        EXPECT_TRUE(m_list->GetChildren().Find(m_list->GetTip()));
        // Destroyed while the tip is up, so the tip has to go as a child of the list. The pointer
        // is cleared because it no longer leads to a window.
        m_list->Destroy();
        m_list = nullptr;
        // A list whose tip window was never made goes as cleanly.
        auto* other = new CIconListBox(m_frame, wxID_ANY, wxPoint(0, 0), wxSize(50, 50));
        other->Destroy();
    });
}

} // namespace

#include "GuiFixture.h"

#include "lobby/banner/CAdPopupCtrl.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <optional>

namespace {

constexpr COLORREF kInfoText = 0x00203040;
constexpr COLORREF kInfoBack = 0x00E1FFFF;

// A fixed system: an 800 x 600 screen, a 32-pixel cursor, known tool-tip colours and UI font.
// Fonts are still made by the toolkit, but counted.
class FakeSystem : public IPopupSystem {
public:
    int statusSize = 90;
    std::string statusFace = "Sans";
    int fontsMade = 0;
    std::optional<wxSize> extent; // unset: measure for real

    COLORREF InfoTextColour() override { return kInfoText; }
    COLORREF InfoBackColour() override { return kInfoBack; }
    void StatusFont(int* size, std::string* face) override
    {
        *size = statusSize;
        *face = statusFace;
    }
    int CursorHeight() override { return 32; }
    wxSize FullScreenSize() override { return wxSize(800, 600); }
    std::unique_ptr<wxFont> CreatePointFont(int size, const std::string& face) override
    {
        ++fontsMade;
        return IPopupSystem::CreatePointFont(size, face);
    }
    wxSize MeasureText(wxWindow* window, const wxFont* font, const wxString& text) override
    {
        return extent ? *extent : IPopupSystem::MeasureText(window, font, text);
    }
};

struct PlacementCase {
    const char* name;
    wxPoint anchor;
    int cursor;
    wxPoint expected;
    wxSize size {50, 15};
};

// Screen 800 x 600, pop-up 50 x 15 unless told.
TEST(PopupPlacement, BelowTheCursorFlippedAndClampedAtTheEdges)
{
    const PlacementCase cases[] = {
        {"inside", {100, 100}, 32, {100, 121}},
        {"below the screen: above the anchor", {100, 590}, 32, {100, 575}},
        {"past the right edge: ends at it", {780, 100}, 32, {750, 121}},
        {"both", {780, 590}, 32, {750, 575}},
        {"ending exactly at the bottom stays", {100, 564}, 32, {100, 585}},
        {"ending exactly at the right stays", {750, 100}, 32, {750, 121}},
        {"two thirds of the cursor, truncated", {0, 0}, 31, {0, 20}},
        {"wider than the screen: at its left edge", {100, 100}, 32, {0, 121}, {900, 15}},
        {"taller than the room above: at the top", {100, 590}, 32, {100, 0}, {50, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PopupPlacement(c.anchor, c.size, c.cursor, wxSize(800, 600)), c.expected);
    }
}

class PopupTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        guitest::GuiTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ui::Invoke([this] { SetPopupSystem(&m_system); });
    }
    void TearDown() override
    {
        if (vnw::UiHost::IsRunning())
            ui::Invoke([this] {
                if (m_popup)
                    m_popup->Destroy();
                if (m_frame)
                    m_frame->Destroy();
                m_popup = nullptr;
                m_frame = nullptr;
                SetPopupSystem(nullptr);
            });
        guitest::GuiTest::TearDown();
    }
    // The pop-up as the banner makes it: owned by a window of the lobby. UI thread.
    CPopupCtrl* MakeWindow()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(300, 100));
        m_frame->Show();
        m_popup = new CPopupCtrl;
        return m_popup->Create(m_frame) ? m_popup : nullptr;
    }
    template<class Fn> void OnUi(Fn&& fn) { ASSERT_TRUE(ui::Invoke(std::function<void()>(fn))); }

    FakeSystem m_system;
    wxFrame* m_frame = nullptr;
    CPopupCtrl* m_popup = nullptr;
};

TEST_F(PopupTest, ColoursKeepTakeTheSystemsOrBlackFrame)
{
    OnUi([&] {
        CPopupCtrl popup; // no window: the colour rules need none
        EXPECT_EQ(popup.m_crText, kInfoText);
        EXPECT_EQ(popup.m_crBack, kInfoBack);
        EXPECT_EQ(popup.m_crFrame, 0x00000000u);

        popup.SetColors(POPUP_COLOR_NO_CHANGE, 0x00112233, 0x00445566);
        EXPECT_EQ(popup.m_crText, kInfoText);
        EXPECT_EQ(popup.m_crBack, 0x00112233u);
        EXPECT_EQ(popup.m_crFrame, 0x00445566u);

        // A default frame with an explicit background is black, not the tool-tip colour.
        popup.SetColors(0x000000FF, 0x00ABCDEF, POPUP_COLOR_DEFAULT);
        EXPECT_EQ(popup.m_crText, 0x000000FFu);
        EXPECT_EQ(popup.m_crBack, 0x00ABCDEFu);
        EXPECT_EQ(popup.m_crFrame, 0x00000000u);

        // An explicit frame is used whatever the background says.
        for (COLORREF back : {POPUP_COLOR_DEFAULT, POPUP_COLOR_NO_CHANGE, COLORREF(0x00010203)}) {
            popup.SetColors(POPUP_COLOR_NO_CHANGE, back, 0x0000FF00);
            EXPECT_EQ(popup.m_crFrame, 0x0000FF00u);
        }
        EXPECT_EQ(popup.m_crBack, 0x00010203u);
        popup.SetColors(POPUP_COLOR_NO_CHANGE, POPUP_COLOR_DEFAULT, POPUP_COLOR_NO_CHANGE);
        EXPECT_EQ(popup.m_crBack, kInfoBack);
    });
}

TEST_F(PopupTest, FontIsMadeAgainOnlyWhenSizeOrFaceChange)
{
    OnUi([&] {
        CPopupCtrl popup;
        EXPECT_EQ(m_system.fontsMade, 1);
        EXPECT_EQ(popup.m_nFontSize, 90);
        EXPECT_EQ(popup.m_strFontFace, "Sans");
        EXPECT_TRUE(popup.m_bDefaultSize && popup.m_bDefaultFace);
        ASSERT_NE(popup.m_pFont, nullptr);

        popup.SetTextFont(POPUP_FONT_NO_CHANGE, POPUP_FACE_NO_CHANGE);
        popup.SetTextFont(POPUP_FONT_DEFAULT, POPUP_FACE_DEFAULT);
        EXPECT_EQ(m_system.fontsMade, 1);

        // The same values given explicitly make no font, but no longer follow the system.
        popup.SetTextFont(90, "Sans");
        EXPECT_EQ(m_system.fontsMade, 1);
        EXPECT_FALSE(popup.m_bDefaultSize || popup.m_bDefaultFace);

        popup.SetTextFont(120, POPUP_FACE_NO_CHANGE);
        EXPECT_EQ(m_system.fontsMade, 2);
        EXPECT_EQ(popup.m_nFontSize, 120);
        EXPECT_EQ(popup.m_strFontFace, "Sans");
        popup.SetTextFont(POPUP_FONT_NO_CHANGE, "Serif");
        EXPECT_EQ(m_system.fontsMade, 3);
        EXPECT_EQ(popup.m_nFontSize, 120);
        EXPECT_EQ(popup.m_strFontFace, "Serif");
    });
}

// Shown at the anchor: text extent + 6 by + 2, placed by the cursor rule on the (fake) screen,
// following a change of the system font while it uses it.
TEST_F(PopupTest, ShowAtSizesToTextAndPlacesNearTheCursor)
{
    m_system.extent = wxSize(50, 13);
    OnUi([&] {
        CPopupCtrl* popup = MakeWindow();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->GetName(), "CPopupCtrlClass");
        popup->SetText("Fresh maps");
        EXPECT_FALSE(popup->IsShown());

        const wxPoint inside(100, 100);
        popup->ShowAt(true, &inside);
        EXPECT_TRUE(popup->IsShown());
        EXPECT_EQ(popup->GetSize(), wxSize(56, 15));
        EXPECT_EQ(popup->GetPosition(), wxPoint(100, 121));

        const wxPoint corner(780, 590);
        m_system.extent = wxSize(80, 20);
        popup->ShowAt(true, &corner);
        EXPECT_EQ(popup->GetSize(), wxSize(86, 22));
        EXPECT_EQ(popup->GetPosition(), wxPoint(714, 568));

        const int made = m_system.fontsMade;
        m_system.statusSize = 110;
        popup->ShowAt(true, nullptr);
        EXPECT_EQ(m_system.fontsMade, made + 1);
        EXPECT_EQ(popup->m_nFontSize, 110);
        EXPECT_EQ(popup->m_ptAnchor, corner);

        popup->ShowAt(false, nullptr);
        EXPECT_FALSE(popup->IsShown());
    });
}

// A text far longer than the screen is wide: the pop-up stays whole on the screen, wherever the
// anchor, at its showing and when its text changes while it is shown.
TEST_F(PopupTest, LongTextStaysOnTheScreen)
{
    const std::string longText(2000, 'W');
    OnUi([&] {
        CPopupCtrl* popup = MakeWindow();
        ASSERT_NE(popup, nullptr);
        auto onScreen = [&] {
            const wxRect r = popup->GetRect();
            return r.GetLeft() >= 0 && r.GetTop() >= 0 && r.GetRight() < 800 && r.GetBottom() < 600
                && r.GetWidth() > 0;
        };
        for (const wxPoint at : {wxPoint(100, 100), wxPoint(790, 590), wxPoint(0, 0)}) {
            // No SCOPED_TRACE here: its record would belong to the UI thread, which outlives the
            // test; each check names the anchor instead.
            const std::string where = std::to_string(at.x) + "," + std::to_string(at.y);
            popup->SetText(longText);
            popup->ShowAt(true, &at);
            EXPECT_TRUE(onScreen()) << where << ": at " << popup->GetRect().x << "," << popup->GetRect().y
                                    << ", " << popup->GetRect().width << " wide";
            EXPECT_EQ(popup->GetSize().GetWidth(), 800) << where;
            // Shown with a short text, then given the long one.
            popup->SetText("Ad");
            popup->ShowAt(true, &at);
            popup->SetText(longText);
            EXPECT_TRUE(onScreen()) << where;
            EXPECT_FALSE(popup->GetRect().Contains(at)) << where << ": over the pointer";
            popup->ShowAt(false, nullptr);
        }
    });
}

// The real window on the screen: a one-pixel frame of its colour around its background, the
// text in between; saved as a PNG.
TEST_F(PopupTest, PaintsFrameBackgroundAndText)
{
    constexpr COLORREF frame = 0x000000FF;
    constexpr COLORREF back = 0x00C0FFFF;
    constexpr COLORREF text = 0x00800000;
    OnUi([&] {
        CPopupCtrl* popup = MakeWindow();
        ASSERT_NE(popup, nullptr);
        popup->SetColors(text, back, frame);
        popup->SetText("Fresh maps this week at QOR.NET");
        const wxPoint at(40, 200);
        popup->ShowAt(true, &at);
    });
    wxImage image;
    wxSize measured;
    auto pixel
        = [&](int x, int y) { return RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
    // Mapping the window and painting it are separate steps for the display: read the pixels
    // once the painted frame has reached the screen, not merely the mapped window.
    ASSERT_TRUE(WaitUntil([&] {
        image = guitest::CaptureWindow(m_popup).ConvertToImage();
        return image.IsOk() && image.GetWidth() > 2 && image.GetHeight() > 2 && pixel(0, 0) == frame
            && pixel(image.GetWidth() - 1, image.GetHeight() - 1) == frame;
    })) << "the pop-up's paint never reached the screen";
    OnUi([&] {
        guitest::SaveBitmap(wxBitmap(image), "banner_popup");
        measured
            = IPopupSystem().MeasureText(m_popup, m_popup->m_pFont.get(), "Fresh maps this week at QOR.NET");
    });
    ASSERT_EQ(image.GetWidth(), measured.GetWidth() + 6);
    ASSERT_EQ(image.GetHeight(), measured.GetHeight() + 2);
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    for (auto [x, y] : {std::pair {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 0}, {w / 2, h - 1}})
        EXPECT_EQ(pixel(x, y), frame) << x << "," << y;
    EXPECT_EQ(pixel(1, 1), back);
    EXPECT_EQ(pixel(w - 2, h - 2), back);
    int inked = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            inked += pixel(x, y) != back;
    EXPECT_GT(inked, 20);
}

} // namespace

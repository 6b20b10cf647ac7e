/*
 * Drives open dialogs by sending events straight to their controls, and saves pictures of them.
 * The free helpers touch windows directly and so must run on the UI thread, while the fixture's
 * picture and box methods are called from the test's own thread: they poll with WaitUntil and
 * cross over with ui::Invoke. Each test gets a registry and a secret store held in memory, set
 * after the base fixture is up and taken away after it is down.
 */
#include "DialogsFixture.h"

#include "lobby/look/Text.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textentry.h>

#include <dlfcn.h>

namespace dlgtest {

void Click(wxWindow* within, int id)
{
    // A missing id and a control of another class both give null here. The ASSERT then leaves only
    // this helper, so the calling test runs on with a failure recorded.
    auto* b = dynamic_cast<wxButton*>(within->FindWindow(id));
    ASSERT_TRUE(b) << id;
    wxCommandEvent click(wxEVT_BUTTON, b->GetId());
    click.SetEventObject(b);
    // The handlers run before this returns. A click whose handler opens a box and waits for its
    // answer therefore has to be sent with ui::Post, or the caller could never answer that box.
    b->ProcessWindowEvent(click);
}

void Toggle(wxWindow* within, int id, bool checked)
{
    auto* box = dynamic_cast<wxCheckBox*>(within->FindWindow(id));
    ASSERT_TRUE(box) << id;
    // SetValue changes the box without sending an event, so the event is sent by hand, with the
    // new state in its int for IsChecked.
    box->SetValue(checked);
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(checked);
    box->ProcessWindowEvent(e);
}

void Key(wxWindow* dialog, int keyCode)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = keyCode;
    e.SetEventObject(dialog);
    dialog->ProcessWindowEvent(e);
}

bool HoldsWindowFocus(wxWindow* control)
{
    using GetFocus = void* (*)(void* window);
    // Looked up once, at the first call; without the function the answer is false. The focus
    // widget is compared with the control's own handle, so focus on a widget inside the control
    // does not count.
    static auto get = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    wxWindow* top = control ? wxGetTopLevelParent(control) : nullptr;
    return get && top && get(top->GetHandle()) == control->GetHandle();
}

void Type(wxWindow* within, int id, const std::string& text)
{
    auto* entry = dynamic_cast<wxTextEntry*>(within->FindWindow(id));
    ASSERT_TRUE(entry) << id;
    entry->SetValue(vnw::FromCp1252(text));
}

void DialogTest::SetUp()
{
    guitest::GuiTest::SetUp();
    vnw::SetRegistry(vnw::MakeMemoryRegistry());
    m_secrets = vnw::MakeMemorySecretStore();
    vnw::SetSecretStore(m_secrets);
}

void DialogTest::TearDown()
{
    // The base goes down first, while both stores are still in place for whatever runs during it.
    guitest::GuiTest::TearDown();
    vnw::SetSecretStore(nullptr);
    vnw::SetRegistry(nullptr);
}

namespace {

// The few toolkit and cairo calls of the picture, found in the process (the toolkit is loaded).
struct Drawing {
    void* (*surfaceCreate)(int format, int width, int height);
    void* (*create)(void* surface);
    void (*widgetDraw)(void* widget, void* cr);
    void (*checkResize)(void* container);
    void (*flush)(void* surface);
    unsigned char* (*data)(void* surface);
    int (*stride)(void* surface);
    void (*destroy)(void* cr);
    void (*surfaceDestroy)(void* surface);

    // Must be called before any member is used, since the pointers start uninitialised. One
    // missing symbol makes it false.
    bool Find()
    {
        auto get = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
        surfaceCreate = reinterpret_cast<decltype(surfaceCreate)>(get("cairo_image_surface_create"));
        create = reinterpret_cast<decltype(create)>(get("cairo_create"));
        widgetDraw = reinterpret_cast<decltype(widgetDraw)>(get("gtk_widget_draw"));
        checkResize = reinterpret_cast<decltype(checkResize)>(get("gtk_container_check_resize"));
        flush = reinterpret_cast<decltype(flush)>(get("cairo_surface_flush"));
        data = reinterpret_cast<decltype(data)>(get("cairo_image_surface_get_data"));
        stride = reinterpret_cast<decltype(stride)>(get("cairo_image_surface_get_stride"));
        destroy = reinterpret_cast<decltype(destroy)>(get("cairo_destroy"));
        surfaceDestroy = reinterpret_cast<decltype(surfaceDestroy)>(get("cairo_surface_destroy"));
        return surfaceCreate && create && widgetDraw && checkResize && flush && data && stride && destroy
            && surfaceDestroy;
    }
};

} // namespace

// Looks the window up afresh at each step instead of keeping a pointer, since it may close between
// the wait and the drawing.
bool DialogTest::Shot(const std::function<wxWindow*()>& find, const std::string& name)
{
    if (!WaitUntil([&] {
            wxWindow* w = find();
            // Framed and placed: until then a window manager may still resize it.
            return w && guitest::IsPlaced(wxGetTopLevelParent(w)) && w->GetSize().x > 0 && w->GetSize().y > 0;
        }))
        return false;
    const bool saved = ui::Invoke(
        [&] {
            Drawing d;
            wxWindow* w = find();
            if (!w || !d.Find())
                return false;
            const wxSize size = w->GetSize();
            void* surface = d.surfaceCreate(1 /* RGB24 */, size.x, size.y);
            void* cr = d.create(surface);
            // A window is drawn only once its pending layout is done (a relayout queued since,
            // a text changed), as the toolkit itself does before it paints.
            d.checkResize(w->GetHandle());
            d.widgetDraw(w->GetHandle(), cr);
            d.flush(surface);
            wxImage image(size.x, size.y);
            const unsigned char* bits = d.data(surface);
            const int stride = d.stride(surface);
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    // Rows are stride bytes apart, which may be more than 4 * width. With a stride
                    // of 400, the pixel x = 3, y = 2 starts at byte 2 * 400 + 3 * 4 = 812.
                    const unsigned char* p = bits + y * stride + x * 4; // B, G, R, unused
                    image.SetRGB(x, y, p[2], p[1], p[0]);
                }
            d.destroy(cr);
            d.surfaceDestroy(surface);
            guitest::SaveBitmap(wxBitmap(image), name);
            return true;
        },
        false);
    ExpectTextsFit(find);
    return saved;
}

std::string DialogTest::BoxText()
{
    std::string text;
    EXPECT_TRUE(WaitUntil([] { return Open<CMessageBoxDlg>() != nullptr; }));
    ui::Invoke([&] {
        if (CMessageBoxDlg* box = Open<CMessageBoxDlg>())
            text = box->Text();
    });
    return text;
}

void DialogTest::AnswerBox(const std::string& text, int code)
{
    // A wrong text is recorded but the box is still answered, so the thread waiting on it can go
    // on.
    EXPECT_EQ(BoxText(), text);
    ui::Invoke([code] {
        CMessageBoxDlg* box = Open<CMessageBoxDlg>();
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->ButtonFor(code)) << code;
        Click(box, box->ButtonFor(code)->GetId());
    });
    // Waits until the box is gone, so that a following BoxText cannot read this one again.
    EXPECT_TRUE(WaitUntil([] { return Open<CMessageBoxDlg>() == nullptr; }));
}

} // namespace dlgtest

// Preloaded into a game process (LD_PRELOAD) so that the end-to-end test can see the library's
// windows: where a control is, whether it is enabled, what it reads, what the lobby tree holds.
// It never clicks or types; the test's input goes in as X events. One request per line on the
// descriptor VNW_PROBE_FD, fields separated by tabs, one answer line each:
//   find  TITLE  CONTROL   -> ok X Y W H ENABLED TEXT | none   (CONTROL: an id or a label)
//   tree  NAME             -> ok X Y W H | none                (the lobby tree's item of NAME)
//   items                  -> ok LABEL|LABEL|...
//   parent NAME            -> ok LABEL | none              (the label of NAME's parent item)
//   selected               -> ok LABEL | none              (the label of the selected item)
//   raise TITLE CONTROL    -> ok XID | none                    (the window holding CONTROL)
//   move  TITLE CONTROL X Y -> ok | none
//   shot  PATH             -> ok | failed                      (the whole screen as PNG)
// TITLE is matched as a part of a shown top-level window's title; "-" matches any.
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The few GTK calls the probe needs, resolved in the game process, which has GTK loaded through
// the library's toolkit (no GTK headers are needed to build the probe).
extern "C" {
struct _GdkWindow;
struct _GdkPixbuf;
struct _GError;
_GdkWindow* gtk_widget_get_window(GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
_GdkWindow* gdk_get_default_root_window();
int gdk_window_get_width(_GdkWindow* window);
int gdk_window_get_height(_GdkWindow* window);
_GdkPixbuf* gdk_pixbuf_get_from_window(_GdkWindow* window, int x, int y, int width, int height);
int gdk_pixbuf_save(_GdkPixbuf* pixbuf, const char* file, const char* type, _GError** error, ...);
void g_object_unref(void* object);
}

namespace {

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, '\t'))
        parts.push_back(part);
    return parts;
}

wxString Text(wxWindow* w)
{
    if (auto* t = dynamic_cast<wxTextCtrl*>(w))
        return t->GetValue();
    if (auto* c = dynamic_cast<wxComboBox*>(w))
        return c->GetValue();
    return w->GetLabel();
}

wxWindow* FindControl(wxWindow* parent, const std::string& control)
{
    char* end = nullptr;
    const long id = std::strtol(control.c_str(), &end, 10);
    const bool byId = !control.empty() && *end == '\0';
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        if (byId ? child->GetId() == id : child->GetLabel() == wxString::FromUTF8(control))
            return child;
        if (wxWindow* inner = FindControl(child, control))
            return inner;
    }
    return nullptr;
}

// The control in the newest shown top-level window whose title holds `title`.
wxWindow* Find(const std::string& title, const std::string& control)
{
    wxWindow* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(w);
        if (!top || !top->IsShown())
            continue;
        if (title != "-" && top->GetTitle().ToStdString().find(title) == std::string::npos)
            continue;
        if (wxWindow* c = control == "0" ? top : FindControl(top, control))
            found = c;
    }
    return found;
}

wxTreeCtrl* FindTree()
{
    for (wxWindow* w : wxTopLevelWindows) {
        std::vector<wxWindow*> todo {w};
        while (!todo.empty()) {
            wxWindow* next = todo.back();
            todo.pop_back();
            if (auto* tree = dynamic_cast<wxTreeCtrl*>(next))
                return tree;
            for (wxWindow* c : next->GetChildren())
                todo.push_back(c);
        }
    }
    return nullptr;
}

void Walk(wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<wxTreeItemId>& out)
{
    if (!item.IsOk())
        return;
    out.push_back(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        Walk(tree, c, out);
}

std::string Rect(const wxRect& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " "
        + std::to_string(r.height);
}

std::string Answer(const std::vector<std::string>& a)
{
    if (a.empty())
        return "bad";
    const std::string& verb = a[0];
    if (verb == "find" && a.size() == 3) {
        wxWindow* w = Find(a[1], a[2]);
        if (!w)
            return "none";
        wxString text = Text(w);
        text.Replace("\n", "\\n");
        return "ok " + Rect(w->GetScreenRect()) + " " + (w->IsEnabled() ? "1" : "0") + " "
            + text.ToStdString(wxConvUTF8);
    }
    if ((verb == "raise" && a.size() == 3) || (verb == "move" && a.size() == 5)) {
        wxWindow* w = Find(a[1], a[2]);
        if (!w)
            return "none";
        wxWindow* top = wxGetTopLevelParent(w);
        if (verb == "move")
            top->Move(std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
        top->Raise();
        _GdkWindow* window = top->GetHandle() ? gtk_widget_get_window(top->GetHandle()) : nullptr;
        return "ok " + std::to_string(window ? gdk_x11_window_get_xid(window) : 0);
    }
    if (verb == "tree" || verb == "items" || verb == "parent" || verb == "selected") {
        wxTreeCtrl* tree = FindTree();
        if (!tree)
            return "none";
        if (verb == "selected") {
            const wxTreeItemId item = tree->GetSelection();
            return item.IsOk() ? "ok " + tree->GetItemText(item).ToStdString(wxConvUTF8) : "none";
        }
        std::vector<wxTreeItemId> items;
        Walk(tree, tree->GetRootItem(), items);
        std::string labels;
        for (const wxTreeItemId& item : items) {
            const std::string label = tree->GetItemText(item).ToStdString(wxConvUTF8);
            if (verb == "items") {
                labels += (labels.empty() ? "" : "|") + label;
                continue;
            }
            // A room's label carries its member count after two blanks.
            if (a.size() == 2 && (label == a[1] || label.rfind(a[1] + "  (", 0) == 0)) {
                if (verb == "parent") {
                    const wxTreeItemId parent = tree->GetItemParent(item);
                    return parent.IsOk() ? "ok " + tree->GetItemText(parent).ToStdString(wxConvUTF8) : "none";
                }
                tree->EnsureVisible(item);
                wxRect r;
                if (!tree->GetBoundingRect(item, r, true))
                    return "none";
                r.SetPosition(tree->ClientToScreen(r.GetPosition()));
                return "ok " + Rect(r);
            }
        }
        return verb == "items" ? "ok " + labels : "none";
    }
    if (verb == "shot" && a.size() == 2) {
        // Straight from the root window: what every process has drawn by now.
        _GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot
            = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        const bool saved = shot && gdk_pixbuf_save(shot, a[1].c_str(), "png", nullptr, nullptr);
        if (shot)
            g_object_unref(shot);
        return saved ? "ok" : "failed";
    }
    return "bad";
}

void Serve(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        std::string reply = "noapp";
        if (wxTheApp) {
            std::promise<std::string> done;
            auto result = done.get_future();
            const std::vector<std::string> request = Split(line);
            wxTheApp->CallAfter([&] { done.set_value(Answer(request)); });
            reply = result.get();
        }
        line.clear();
        reply += "\n";
        if (::write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            return;
    }
}

[[gnu::constructor]] void StartProbe()
{
    const char* fd = std::getenv("VNW_PROBE_FD");
    if (!fd)
        return;
    std::thread([n = std::atoi(fd)] { Serve(n); }).detach();
}

} // namespace

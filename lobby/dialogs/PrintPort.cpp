/*
 * Finds the default printer and prints a text on it as a single word-wrapped page. Callers reach
 * both steps through GetPrintPort, which hands out an installed port if there is one and the
 * system port otherwise. The system port asks CUPS for the printer's name, then lets a wxPrinter
 * job drive a wxPrintout that does the drawing.
 */
#include "lobby/dialogs/PrintPort.h"

#include "lobby/look/Text.h"

#include <wx/dc.h>
#include <wx/print.h>
#include <wx/tokenzr.h>

#include <dlfcn.h>

#include <atomic>

namespace {

// The whole text on one page: wrapped at the page's width as an edit control wraps, tabs
// expanded, drawn from the top without clipping; what does not fit is cut by the printer.
class PolicyPrintout final : public wxPrintout {
public:
    PolicyPrintout(const wxString& title, const wxString& text)
        : wxPrintout(title)
        , m_text(text)
    {
    }

    bool HasPage(int page) override { return page == 1; }
    void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override
    {
        *minPage = *maxPage = *from = *to = 1;
    }

    bool OnPrintPage(int) override
    {
        wxDC* dc = GetDC();
        if (!dc)
            return false;
        int width = 0, height = 0;
        GetPageSizePixels(&width, &height);
        wxString text = m_text;
        text.Replace("\t", "        ");
        // Must come before the split: cutting at "\n" alone would leave a "\r" at the end of each
        // line to be measured and drawn.
        text.Replace("\r\n", "\n");
        const int lineHeight = dc->GetCharHeight();
        int y = 0;
        // Empty tokens are kept so that blank lines take up height: "a\n\nb" moves y down by three
        // lines.
        for (const wxString& paragraph : wxStringTokenize(text, "\n", wxTOKEN_RET_EMPTY_ALL)) {
            wxString line;
            for (const wxString& word : wxStringTokenize(paragraph, " ", wxTOKEN_RET_EMPTY_ALL)) {
                const wxString candidate = line.empty() ? word : line + " " + word;
                // A word is measured only when the line already holds something, so one wider than
                // the page is still placed on a line of its own.
                if (!line.empty() && dc->GetTextExtent(candidate).GetWidth() > width) {
                    dc->DrawText(line, 0, y);
                    y += lineHeight;
                    line = word;
                } else {
                    line = candidate;
                }
            }
            // The loop draws a line only when the next word overflows it, so the last line of each
            // paragraph is still pending here.
            dc->DrawText(line, 0, y);
            y += lineHeight;
        }
        return true;
    }

private:
    wxString m_text;
};

class SystemPrintPort final : public IPrintPort {
public:
    std::optional<std::string> DefaultPrinter() override
    {
        // CUPS names the default printer; without it there is none.
        static void* cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        // The handle is static: the library is looked for once, and a failed load is remembered
        // for later calls too.
        if (!cups)
            return std::nullopt;
        using GetDefault = const char* (*)();
        auto get = reinterpret_cast<GetDefault>(dlsym(cups, "cupsGetDefault"));
        const char* name = get ? get() : nullptr;
        // CUPS gives null when no default is set. The name belongs to the library, so it is copied
        // into a string.
        if (!name || !*name)
            return std::nullopt;
        return std::string(name);
    }

    bool PrintOnePage(
        const std::string& printer, const std::string& document, const std::string& text) override
    {
        wxPrintData data;
        data.SetPrinterName(wxString::FromUTF8(printer));
        wxPrintDialogData dialogData(data);
        wxPrinter job(&dialogData);
        PolicyPrintout printout(vnw::FromCp1252(document), vnw::FromCp1252(text));
        // No parent and no print dialog. The last error is state shared by all wxPrinter objects,
        // so it is read directly after the job.
        return job.Print(nullptr, &printout, false) && wxPrinter::GetLastError() == wxPRINTER_NO_ERROR;
    }
};

// Not owned; null means that the system port is in use.
std::atomic<IPrintPort*> g_port {nullptr};

} // namespace

IPrintPort& GetPrintPort()
{
    static SystemPrintPort s_system;
    IPrintPort* port = g_port.load();
    return port ? *port : s_system;
}

void SetPrintPort(IPrintPort* port)
{
    g_port = port;
}

// The message boxes of the library on wx: the presenter behind ShowMessageBox and its kin.
//
// Each box is our own small dialog that answers with the Win32 codes (IDOK, IDYES ...). It runs
// modeless on the UI thread with its owner disabled while the calling thread waits (see
// ui::RunDialog), so boxes and dialogs opened by different threads end in any order.
//
// Threads: the presenter's functions are called on any thread; `CMessageBoxDlg` lives on the
// UI thread. The record of the last box is guarded by the presenter's mutex.
#pragma once

#include "lobby/look/UiHelpers.h"
#include "lobby/ui/Modeless.h"
#include "session/ui/MessageBoxes.h"

#include <functional>
#include <mutex>
#include <string>

class wxButton;

namespace vnw {

// The answer of a box closed with its close box or Esc: IDNO for Yes/No, IDCANCEL where there
// is a Cancel button, IDOK for a lone OK; 0 for Abort/Retry/Ignore, which cannot be closed so.
int BoxCloseAnswer(unsigned flags);

} // namespace vnw

class CMessageBoxDlg : public ui::ModelessDialog {
public:
    CMessageBoxDlg(wxWindow* owner, const std::string& text, const std::string& caption, unsigned flags);

    // The button that answers `code`, or null.
    wxButton* ButtonFor(int code) const;
    unsigned Flags() const { return m_flags; }
    // The text as it was given (the shown one is wrapped to the box's width).
    const std::string& Text() const { return m_text; }

protected:
    void OnCloseBox(wxCloseEvent& e) override;

private:
    void AddButton(wxSizer* row, int code, const wxString& label);

    unsigned m_flags;
    std::string m_text;
    std::vector<std::pair<int, wxButton*>> m_buttons;
};

class CMessageBoxPresenter final : public IMessageBoxPresenter {
public:
    struct Shown {
        vnw::BoxOwner owner = vnw::BoxOwner::TopWindow;
        std::string text;
        std::string caption;
        unsigned flags = 0;
        int count = 0; // boxes shown so far (suppressed ones not counted)
    };

    int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags) override;
    int ShowMessageBox(const std::string& text, unsigned flags) override;
    void ShowSocketErrorBox(const char* caption, unsigned flags, int error) override;
    void ShowSocketError(int error) override;
    void ShowSystemError(unsigned long error, const char* caption) override;

    // Maps an owner handle to its window (UI thread); the default knows none, and a box whose
    // owner is unknown is shown without a parent.
    void SetOwnerResolver(std::function<wxWindow*(HWND)> resolver);
    // The active window of the UI thread (UI thread); the default asks the toolkit.
    void SetActiveWindowQuery(std::function<wxWindow*()> query);

    Shown LastShown() const;

private:
    int Show(bool ex, HWND owner, const std::string& text, const std::string& caption, unsigned flags);

    mutable std::mutex m_mutex;
    std::function<wxWindow*(HWND)> m_resolver;
    std::function<wxWindow*()> m_activeQuery;
    Shown m_last;
};

CMessageBoxPresenter& GetMessageBoxPresenter();
// Makes the wx presenter the one the session's boxes go through.
void InstallMessageBoxPresenter();

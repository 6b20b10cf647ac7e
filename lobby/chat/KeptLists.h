// The member's kept lists (mute and preferred opponents) and the lobby frame's tool tips.
//
// The lists live in the registry under the member's section "Players\<member>", in the sub-keys
// "MuteList" ("MutePlayer1", "MutePlayer2", ...) and "PreferredList" ("PreferredPlayer1", ...).
// The frame reads them once when it is made and writes them once when it closes. Reading runs
// from the highest number down, so every round trip reverses a list's order, as it always has.
// Names are compared as bytes, exactly.
//
// Threads: the list functions take no lock and touch only the registry store (itself
// thread-safe) and the vectors handed to them; the frame that owns the lists decides who may
// touch them. `CLobbyToolTips` lives on the UI thread.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

class wxWindow;

namespace vnw {

enum class KeptList { Mute, Preferred };

// The sub-key and the value prefix of a list: "MuteList"/"MutePlayer", "PreferredList"/"PreferredPlayer".
const char* KeptListKey(KeptList which);
const char* KeptListValuePrefix(KeptList which);

// Reads a list of `member`: empty when the sub-key is missing; empty values are skipped.
std::vector<std::string> ReadKeptList(const std::string& member, KeptList which);
// Writes a list of `member` in place of the stored one; an empty list leaves no sub-key. Nothing
// is written when the member's own key does not exist (false then).
bool WriteKeptList(const std::string& member, KeptList which, const std::vector<std::string>& names);

struct PlayerLists {
    std::vector<std::string> mute;
    std::vector<std::string> preferred;
};

// Both lists of `member`, the mute list first (LoadPlayerLists of the frame).
PlayerLists LoadPlayerLists(const std::string& member);
// Both lists, the mute list first (the saving part of the frame's close).
void SavePlayerLists(const std::string& member, const PlayerLists& lists);

// Exact, case-sensitive membership.
bool ListHas(const std::vector<std::string>& list, const std::string& name);
// The Preferred Opponent command: adds the name when it is missing, else removes it.
void TogglePreferredOpponent(std::vector<std::string>& preferred, const std::string& name);
// The text of the Preferred Opponent menu item for the selected entry's name.
const char* PreferredOpponentMenuText(const std::vector<std::string>& preferred, const std::string& name);
// The names the Preferred Opponents dialog offers: the tree's member names in entry order, then
// each preferred name not yet among them.
std::vector<std::string> CollectOpponents(
    const std::vector<std::string>& treeMembers, const std::vector<std::string>& preferred);

constexpr const char* kNoOpponentsText = "There are no opponents available!";
constexpr const char* kPreferredOpponentsTitle = "Preferred Opponents";
constexpr const char* kPreferredOpponentsCaption
    = "Check a player to add them to your preferred opponent list.";

// --- tool tips ----------------------------------------------------------------------------------

struct ToolTipRow {
    unsigned child; // the child window's control id
    unsigned englishId; // string resource of the English text
    unsigned germanId; // and of the German one
};

// The frame's tools in the order they are added.
extern const std::array<ToolTipRow, 15> kToolTipRows;

// LANG_GERMAN, the primary language id that selects the German texts.
constexpr int kLanguageGerman = 7;

// The string id and the text (Windows-1252) of a row for a language id; empty for a child
// without a tip.
unsigned ToolTipStringId(unsigned child, int languageId);
std::string ToolTipText(unsigned child, int languageId);

} // namespace vnw

// The frame's tool tips: one tip per child window, set or cleared child by child so that
// switching them never touches the tips of other windows in the process.
// Threads: UI thread.
class CLobbyToolTips {
public:
    // Gives each child (by its control id; ids the table does not know get no tip) its text for
    // `languageId`, and shows the tips when `show` is set (InitToolTips of the frame). The
    // children must outlive this object or be removed from it with Forget.
    void Init(const std::vector<std::pair<unsigned, wxWindow*>>& children, int languageId, bool show);
    // Shows or hides every tip.
    void Show(bool show);
    // A child that is going away.
    void Forget(wxWindow* child);

    bool IsShown() const { return m_bShown; }
    // The text given to a child (Windows-1252), or empty.
    std::string TextOf(const wxWindow* child) const;

private:
    struct Tool {
        wxWindow* window;
        std::string text;
    };
    std::vector<Tool> m_tools;
    bool m_bShown = false;
};

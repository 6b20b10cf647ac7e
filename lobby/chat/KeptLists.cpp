/*
 * Stores a member's mute and preferred lists as numbered registry values, works out the changes
 * and menu texts for them, and maps the frame's child windows to their tool tips. A list is read
 * whole into a vector, changed in memory and written back whole, so the registry is touched only
 * on load and save. The tip functions go from control id to string id to text, and CLobbyToolTips
 * keeps the resulting texts so that tips can be switched off and on without loading them again.
 */
#include "lobby/chat/KeptLists.h"

#include "lobby/look/Text.h"
#include "lobby/look/UiHelpers.h"
#include "platform/Registry.h"
#include "session/CLobbyApp.h"

#include <wx/window.h>

#include <algorithm>

namespace vnw {

const char* KeptListKey(KeptList which)
{
    return which == KeptList::Mute ? "MuteList" : "PreferredList";
}

const char* KeptListValuePrefix(KeptList which)
{
    return which == KeptList::Mute ? "MutePlayer" : "PreferredPlayer";
}

// The number of values serves as the highest number, so the values must be numbered from 1 without
// gaps, as WriteKeptList leaves them. Values 1 = A, 2 = B, 3 = C come back as C, B, A.
std::vector<std::string> ReadKeptList(const std::string& member, KeptList which)
{
    std::vector<std::string> names;
    if (member.empty())
        return names;
    const RegKey key = theApp.MemberSection(member).Sub(KeptListKey(which));
    auto store = GetRegistry();
    if (!store->KeyExists(key))
        return names;
    const std::size_t count = store->EnumValues(key).size();
    const std::string prefix = KeptListValuePrefix(which);
    // The unsigned counter stops at 0 and so cannot wrap round.
    for (std::size_t i = count; i >= 1; --i) {
        std::string name = RegGetString(key, prefix + std::to_string(i), std::string());
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

bool WriteKeptList(const std::string& member, KeptList which, const std::vector<std::string>& names)
{
    if (member.empty())
        return false;
    const RegKey section = theApp.MemberSection(member);
    auto store = GetRegistry();
    if (!store->KeyExists(section))
        return false;
    const RegKey key = section.Sub(KeptListKey(which));
    // The whole sub-key goes first; otherwise a list that shrank from five names to three would
    // leave the old fourth and fifth behind.
    bool ok = store->DeleteKey(key);
    const std::string prefix = KeptListValuePrefix(which);
    // SetValue stands before "&& ok" so that one failure does not keep the remaining names from
    // being written; the result still reports it.
    for (std::size_t i = 0; i < names.size(); ++i)
        ok = store->SetValue(key, prefix + std::to_string(i + 1), RegValue::String(names[i])) && ok;
    return ok;
}

PlayerLists LoadPlayerLists(const std::string& member)
{
    PlayerLists lists;
    lists.mute = ReadKeptList(member, KeptList::Mute);
    lists.preferred = ReadKeptList(member, KeptList::Preferred);
    return lists;
}

// The results are dropped, and a failure with the mute list does not stop the preferred list from
// being written.
void SavePlayerLists(const std::string& member, const PlayerLists& lists)
{
    WriteKeptList(member, KeptList::Mute, lists.mute);
    WriteKeptList(member, KeptList::Preferred, lists.preferred);
}

bool ListHas(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Removes the first match only, so a name stored twice is still in the list after one toggle.
void TogglePreferredOpponent(std::vector<std::string>& preferred, const std::string& name)
{
    auto it = std::find(preferred.begin(), preferred.end(), name);
    if (it == preferred.end())
        preferred.push_back(name);
    else
        preferred.erase(it);
}

const char* PreferredOpponentMenuText(const std::vector<std::string>& preferred, const std::string& name)
{
    return ListHas(preferred, name) ? "Remove &Preferred Opponent" : "Add &Preferred Opponent";
}

// The test runs against the growing result, so a repeated preferred name is added once: tree {A,
// B} with preferred {B, C, C} gives {A, B, C}. Repeats within the tree's own names stay.
std::vector<std::string> CollectOpponents(
    const std::vector<std::string>& treeMembers, const std::vector<std::string>& preferred)
{
    std::vector<std::string> names = treeMembers;
    for (const std::string& name : preferred)
        if (!ListHas(names, name))
            names.push_back(name);
    return names;
}

// The columns are control id, English string and German string. The row count is part of the type
// and is repeated in the header, so a new row means changing both.
const std::array<ToolTipRow, 15> kToolTipRows = {{
    {1045, 501, 601}, // Join Room
    {1047, 502, 602}, // Join Game
    {1046, 503, 603}, // Create Game
    {1044, 504, 604}, // Create Room
    {1048, 505, 605}, // Invite Player
    {1049, 506, 606}, // Start Game
    {1050, 507, 607}, // Leave Game
    {1051, 515, 615}, // Close
    {1052, 514, 614}, // Home Page
    {1054, 508, 608}, // Private
    {1053, 509, 609}, // Public
    {1065, 510, 610}, // tree
    {1066, 511, 611}, // player chat list
    {1067, 512, 612}, // chat display
    {1068, 513, 613}, // chat entry
}};

// Any language other than kLanguageGerman gets the English text: child 1045 gives 601 for language
// 7 and 501 otherwise. A result of 0 means the child has no row.
unsigned ToolTipStringId(unsigned child, int languageId)
{
    for (const ToolTipRow& row : kToolTipRows)
        if (row.child == child)
            return languageId == kLanguageGerman ? row.germanId : row.englishId;
    return 0;
}

std::string ToolTipText(unsigned child, int languageId)
{
    std::string text;
    if (const unsigned id = ToolTipStringId(child, languageId))
        LoadStringInto(nullptr, id, text);
    return text;
}

} // namespace vnw

void CLobbyToolTips::Init(
    const std::vector<std::pair<unsigned, wxWindow*>>& children, int languageId, bool show)
{
    m_tools.clear();
    // Added in the table's order, whatever order the frame lists its children in.
    for (const vnw::ToolTipRow& row : vnw::kToolTipRows) {
        // The search does not stop at a match, so two windows listed under the same id both get
        // the tip. Null windows are passed over.
        for (const auto& [id, window] : children) {
            if (id != row.child || !window)
                continue;
            std::string text = vnw::ToolTipText(id, languageId);
            if (!text.empty())
                m_tools.push_back({window, std::move(text)});
        }
    }
    Show(show);
}

// Hiding clears the tips on the windows but keeps m_tools, so a later Show(true) can set them
// again. Every window still listed is dereferenced here, which is why Forget has to come before a
// child is destroyed.
void CLobbyToolTips::Show(bool show)
{
    m_bShown = show;
    for (const Tool& tool : m_tools) {
        if (show)
            tool.window->SetToolTip(vnw::FromCp1252(tool.text));
        else
            tool.window->UnsetToolTip();
    }
}

// Only compares the pointer and does not touch the window, so it can be called while the child is
// being torn down.
void CLobbyToolTips::Forget(wxWindow* child)
{
    std::erase_if(m_tools, [child](const Tool& tool) { return tool.window == child; });
}

std::string CLobbyToolTips::TextOf(const wxWindow* child) const
{
    for (const Tool& tool : m_tools)
        if (tool.window == child)
            return tool.text;
    return {};
}

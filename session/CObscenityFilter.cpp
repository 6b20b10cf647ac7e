#include "session/CObscenityFilter.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

struct WordEntry {
    unsigned id;
    const char* forbidden;
    const char* replacement;
};

constexpr WordEntry kWordList[] = {
#define VNW_WORD_PAIR(id, forbidden, replacement) {id, forbidden "\r\n", replacement "\r\n"},
#include "resources/wordlist/WordList.inc"
#undef VNW_WORD_PAIR
};

class CompiledMessageTable final : public IMessageTableSource {
public:
    std::optional<std::string> GetMessage(unsigned languageId, unsigned id) const override
    {
        for (const auto& entry : kWordList) {
            if (entry.id != id)
                continue;
            if (languageId == CObscenityFilter::kForbiddenLanguage)
                return std::string(entry.forbidden);
            if (languageId == CObscenityFilter::kReplacementLanguage)
                return std::string(entry.replacement);
        }
        return std::nullopt;
    }
};

struct SharedLists {
    std::shared_mutex mutex;
    std::vector<std::string> words;
    std::vector<std::string> replacements;
    int loadCount = 0;
};

SharedLists& Lists()
{
    static SharedLists* s_lists = new SharedLists; // windows may filter while the process ends
    return *s_lists;
}

bool IsUpperAscii(char c)
{
    return c >= 'A' && c <= 'Z';
}

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string StripLineEnd(std::string text)
{
    // The entries end in CR LF; the loader drops the last two characters.
    text.erase(text.size() >= 2 ? text.size() - 2 : 0);
    return text;
}

} // namespace

const IMessageTableSource& LibraryMessageTable()
{
    static const CompiledMessageTable s_table;
    return s_table;
}

CObscenityFilter& CObscenityFilter::Load(const IMessageTableSource& module)
{
    SharedLists& lists = Lists();
    std::unique_lock lock(lists.mutex);
    if (lists.loadCount++ > 0)
        return *this;

    std::vector<std::string> words;
    std::vector<std::string> replacements;
    words.reserve(400);
    replacements.reserve(400);
    for (unsigned id = 1;; ++id) {
        auto word = module.GetMessage(kForbiddenLanguage, id);
        if (!word)
            break;
        words.push_back(StripLineEnd(std::move(*word)));
        replacements.push_back(
            StripLineEnd(module.GetMessage(kReplacementLanguage, id).value_or(std::string())));
    }
    // A replacement that contains a forbidden word would be found again after every
    // replacement, and the filter would never end: such a pair is left out.
    for (size_t i = 0; i < words.size(); ++i) {
        std::string upper = UpperAscii(replacements[i]);
        bool loops = false;
        for (const auto& word : words) {
            if (!word.empty() && FindWord(upper, word).start >= 0) {
                loops = true;
                break;
            }
        }
        if (!loops && !words[i].empty()) {
            lists.words.push_back(words[i]);
            lists.replacements.push_back(replacements[i]);
        }
    }
    lists.words.shrink_to_fit();
    lists.replacements.shrink_to_fit();
    return *this;
}

void CObscenityFilter::Unload()
{
    SharedLists& lists = Lists();
    std::unique_lock lock(lists.mutex);
    if (lists.loadCount == 0)
        return;
    if (--lists.loadCount == 0) {
        lists.words.clear();
        lists.replacements.clear();
    }
}

int CObscenityFilter::GetLoadCount()
{
    SharedLists& lists = Lists();
    std::shared_lock lock(lists.mutex);
    return lists.loadCount;
}

size_t CObscenityFilter::GetWordCount()
{
    SharedLists& lists = Lists();
    std::shared_lock lock(lists.mutex);
    return lists.words.size();
}

void CObscenityFilter::Filter(std::string& text) const
{
    SharedLists& lists = Lists();
    std::shared_lock lock(lists.mutex);
    if (lists.words.empty())
        return;
    std::string work = text;
    // Every pass replaces one word; the pairs are checked at load so passes end. The cap only
    // guards against a list whose words combine with the text around them into new matches.
    const size_t maxPasses = 4 * (work.size() + 1) + 64;
    for (size_t pass = 0; pass < maxPasses; ++pass) {
        std::string upper = UpperAscii(work);
        bool replaced = false;
        for (size_t i = 0; i < lists.words.size(); ++i) {
            Span span = FindWord(upper, lists.words[i]);
            if (span.start >= 0) {
                ReplaceWord(work, lists.replacements[i], span.start, span.end);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            break;
    }
    text = std::move(work);
}

CObscenityFilter::Span CObscenityFilter::FindWord(const std::string& upper, const std::string& word)
{
    for (int start = 0; start < static_cast<int>(upper.size()); ++start) {
        int end = MatchAt(upper, word, start);
        if (end >= 0)
            return {start, end};
    }
    return {};
}

int CObscenityFilter::MatchAt(const std::string& upper, const std::string& word, int start)
{
    const int length = static_cast<int>(upper.size());
    if (word.empty() || start >= length || upper[static_cast<size_t>(start)] == ' ')
        return -1;
    int pos = start;
    for (size_t w = 0; w < word.size(); ++w) {
        // Blanks between the letters of the word are skipped.
        while (pos < length && upper[static_cast<size_t>(pos)] == ' ')
            ++pos;
        if (pos >= length || upper[static_cast<size_t>(pos)] != word[w])
            return -1;
        if (w + 1 == word.size())
            return pos;
        ++pos;
    }
    return -1;
}

void CObscenityFilter::ReplaceWord(std::string& text, const std::string& replacement, int start, int end)
{
    const bool a = start < static_cast<int>(text.size()) && IsUpperAscii(text[static_cast<size_t>(start)]);
    const bool b
        = start + 1 < static_cast<int>(text.size()) && IsUpperAscii(text[static_cast<size_t>(start) + 1]);
    std::string recased = replacement;
    bool wordStart = true;
    for (char& c : recased) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        const bool upper = wordStart ? a : b;
        c = upper ? ToUpperAscii(c) : ToLowerAscii(c);
        wordStart = false;
    }
    RemoveSpan(text, start, end);
    InsertAt(text, recased, start);
}

void CObscenityFilter::RemoveSpan(std::string& text, int start, int end)
{
    text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
}

void CObscenityFilter::InsertAt(std::string& text, const std::string& insert, int start)
{
    text.insert(static_cast<size_t>(start), insert);
}

std::string CObscenityFilter::UpperAscii(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        c = ToUpperAscii(c);
    return upper;
}

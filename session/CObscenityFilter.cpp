#include "session/CObscenityFilter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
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

// One automaton over all the forbidden words, fed the upper-cased letters of a text with its
// blanks left out: a word written with blanks between its letters is found too.
class WordMatcher {
public:
    void Build(const std::vector<std::string>& words)
    {
        m_next.assign(1, {});
        m_next[0].fill(-1);
        m_ends.assign(1, {});
        m_lengths.clear();
        m_longest = 0;
        for (uint32_t i = 0; i < words.size(); ++i) {
            size_t state = 0;
            for (char c : words[i]) {
                const auto byte = static_cast<unsigned char>(c);
                if (m_next[state][byte] < 0) {
                    m_next[state][byte] = static_cast<int32_t>(m_next.size());
                    m_next.emplace_back().fill(-1);
                    m_ends.emplace_back();
                }
                state = static_cast<size_t>(m_next[state][byte]);
            }
            m_ends[state].push_back(i);
            m_lengths.push_back(words[i].size());
            m_longest = std::max(m_longest, words[i].size());
        }
        // Breadth first: a state's failure is its longest proper suffix that is a state; its
        // missing moves are those of the failure, and the words ending there end here too.
        std::vector<int32_t> fail(m_next.size(), 0), queue;
        for (int32_t& to : m_next[0]) {
            if (to < 0)
                to = 0;
            else
                queue.push_back(to);
        }
        for (size_t head = 0; head < queue.size(); ++head) {
            const auto state = static_cast<size_t>(queue[head]);
            const auto failure = static_cast<size_t>(fail[state]);
            m_ends[state].insert(m_ends[state].end(), m_ends[failure].begin(), m_ends[failure].end());
            for (size_t c = 0; c < 256; ++c) {
                const int32_t to = m_next[state][c];
                if (to < 0) {
                    m_next[state][c] = m_next[failure][c];
                } else {
                    fail[static_cast<size_t>(to)] = m_next[failure][c];
                    queue.push_back(to);
                }
            }
        }
    }
    void Clear() { Build({}); }

    // Whether any word is found in text: one pass over its letters, nothing kept.
    bool FindsAny(const std::string& text) const
    {
        int32_t state = 0;
        for (char c : text) {
            if (c == ' ')
                continue;
            state = Step(state, ToUpperAscii(c));
            if (!Ends(state).empty())
                return true;
        }
        return false;
    }

    int32_t Step(int32_t state, char upper) const
    {
        return m_next[static_cast<size_t>(state)][static_cast<unsigned char>(upper)];
    }
    // The words ending at a state, those ending in a suffix of it included.
    const std::vector<uint32_t>& Ends(int32_t state) const { return m_ends[static_cast<size_t>(state)]; }
    size_t Length(uint32_t word) const { return m_lengths[word]; }
    size_t WordCount() const { return m_lengths.size(); }
    size_t Longest() const { return m_longest; }

private:
    std::vector<std::array<int32_t, 256>> m_next;
    std::vector<std::vector<uint32_t>> m_ends;
    std::vector<size_t> m_lengths;
    size_t m_longest = 0;
};

// One filtering of a text. The text is a list of cells, so a replacement stays local; its
// letters (the non-blanks) are linked a second time, and each cell has a label growing along
// the text, so "leftmost" is a compare. Every place a word is found is kept by word and by
// place: the leftmost place of the list's first word found is the next replacement. A replacement
// drops the places that share a letter with it and rescans only the letters near it.
class FilterRun {
public:
    FilterRun(
        const WordMatcher& matcher, const std::vector<std::string>& replacements, const std::string& text)
        : m_matcher(matcher)
        , m_replacements(replacements)
    {
        m_cells.reserve(text.size() + text.size() / 2 + 64); // room for the replacements' letters
        m_heaps.resize(matcher.WordCount());
        m_cells.push_back({kNone, kTail, kNone, kTail, 0, kNone, 0}); // head
        m_cells.push_back({kHead, kNone, kHead, kNone, 0, kNone, 0}); // tail
        int32_t last = kHead, lastLetter = kHead;
        for (char c : text) {
            const int32_t cell = NewCell(c);
            Link(last, cell);
            last = cell;
            if (c != ' ') {
                LinkLetters(lastLetter, cell);
                lastLetter = cell;
            }
        }
        Link(last, kTail);
        LinkLetters(lastLetter, kTail);
        Relabel();
        Scan(Letters(At(kHead).nextLetter, kTail), 0, std::numeric_limits<size_t>::max());
    }

    void Run(size_t maxReplacements)
    {
        for (size_t done = 0; done < maxReplacements; ++done) {
            const int32_t hit = Next();
            if (hit == kNone)
                break;
            ReplaceWord(m_hits[static_cast<size_t>(hit)]);
        }
    }

    std::string Text() const
    {
        std::string text;
        text.reserve(m_cells.size());
        for (int32_t cell = At(kHead).next; cell != kTail; cell = At(cell).next)
            text += At(cell).c;
        return text;
    }

private:
    static constexpr int32_t kNone = -1, kHead = 0, kTail = 1;
    static constexpr uint64_t kSpacing = uint64_t(1) << 32;

    struct Cell {
        int32_t prev, next, prevLetter, nextLetter;
        uint64_t label;
        int32_t firstHit; // the places found starting at this cell, linked through Found::nextHere
        char c;
    };
    struct Found {
        uint32_t word;
        int32_t start, end, nextHere;
        bool alive;
    };

    Cell& At(int32_t cell) { return m_cells[static_cast<size_t>(cell)]; }
    const Cell& At(int32_t cell) const { return m_cells[static_cast<size_t>(cell)]; }

    int32_t NewCell(char c)
    {
        m_cells.push_back({kNone, kNone, kNone, kNone, 0, kNone, c});
        return static_cast<int32_t>(m_cells.size() - 1);
    }
    void Link(int32_t a, int32_t b)
    {
        At(a).next = b;
        At(b).prev = a;
    }
    void LinkLetters(int32_t a, int32_t b)
    {
        At(a).nextLetter = b;
        At(b).prevLetter = a;
    }
    const Found& Hit(int32_t hit) const { return m_hits[static_cast<size_t>(hit)]; }

    // A min-heap's order: the place whose start comes later is the lesser one.
    auto Later() const
    {
        return [this](int32_t a, int32_t b) { return At(Hit(a).start).label > At(Hit(b).start).label; };
    }
    void Push(int32_t hit)
    {
        const uint32_t word = Hit(hit).word;
        auto& heap = m_heaps[word];
        heap.push_back(hit);
        std::push_heap(heap.begin(), heap.end(), Later());
        m_first = std::min(m_first, static_cast<size_t>(word));
    }
    // The leftmost living place of the first word that has one; kNone when none is left.
    int32_t Next()
    {
        for (; m_first < m_heaps.size(); ++m_first) {
            auto& heap = m_heaps[m_first];
            while (!heap.empty() && !Hit(heap.front()).alive) {
                std::pop_heap(heap.begin(), heap.end(), Later());
                heap.pop_back();
            }
            if (!heap.empty())
                return heap.front();
        }
        return kNone;
    }

    // Spreads the labels out again; needed when a replacement finds no room between its sides.
    void Relabel()
    {
        uint64_t label = 0;
        for (int32_t cell = kHead; cell != kNone; cell = At(cell).next, label += kSpacing)
            At(cell).label = label;
        // The dropped places' cells kept their old labels: they leave the heaps here.
        for (auto& heap : m_heaps) {
            heap.erase(
                std::remove_if(heap.begin(), heap.end(), [this](int32_t hit) { return !Hit(hit).alive; }),
                heap.end());
            std::make_heap(heap.begin(), heap.end(), Later());
        }
    }

    // The letters from first up to, not including, stop (in a buffer reused by every rescan).
    const std::vector<int32_t>& Letters(int32_t first, int32_t stop)
    {
        m_letters.clear();
        for (int32_t cell = first; cell != stop && cell != kTail; cell = At(cell).nextLetter)
            m_letters.push_back(cell);
        return m_letters;
    }
    int32_t BackLetters(int32_t cell, size_t count) const
    {
        for (; count > 0 && At(cell).prevLetter != kHead; --count)
            cell = At(cell).prevLetter;
        return cell;
    }
    int32_t ForwardLetters(int32_t cell, size_t count) const
    {
        for (; count > 0 && At(cell).nextLetter != kTail; --count)
            cell = At(cell).nextLetter;
        return cell;
    }

    // Records every word found in letters that ends at index from or later and starts at index
    // to or earlier.
    void Scan(const std::vector<int32_t>& letters, size_t from, size_t to)
    {
        int32_t state = 0;
        for (size_t i = 0; i < letters.size(); ++i) {
            state = m_matcher.Step(state, ToUpperAscii(At(letters[i]).c));
            if (i < from)
                continue;
            for (uint32_t word : m_matcher.Ends(state)) {
                const size_t start = i + 1 - m_matcher.Length(word);
                if (start > to)
                    continue;
                const auto hit = static_cast<int32_t>(m_hits.size());
                m_hits.push_back({word, letters[start], letters[i], At(letters[start]).firstHit, true});
                At(letters[start]).firstHit = hit;
                Push(hit);
            }
        }
    }

    // Drops every place found that shares a letter with start..end (dead ones are unlinked).
    void RemoveOverlaps(int32_t start, int32_t end)
    {
        const uint64_t startLabel = At(start).label;
        const int32_t after = At(end).nextLetter;
        for (int32_t cell = BackLetters(start, m_matcher.Longest() - 1); cell != after;
             cell = At(cell).nextLetter) {
            int32_t* link = &At(cell).firstHit;
            while (*link != kNone) {
                Found& f = m_hits[static_cast<size_t>(*link)];
                if (f.alive && At(f.end).label < startLabel) {
                    link = &f.nextHere;
                    continue;
                }
                f.alive = false; // leaves its heap when it comes to the top
                *link = f.nextHere;
            }
        }
    }

    static std::string Recase(const std::string& replacement, bool first, bool rest)
    {
        // The first letter after the start and after every blank follows the match's first
        // letter, every other one its second.
        std::string recased = replacement;
        bool wordStart = true;
        for (char& c : recased) {
            if (c == ' ') {
                wordStart = true;
                continue;
            }
            c = (wordStart ? first : rest) ? ToUpperAscii(c) : ToLowerAscii(c);
            wordStart = false;
        }
        return recased;
    }

    void ReplaceWord(Found found)
    {
        const bool a = IsUpperAscii(At(found.start).c);
        const bool b = IsUpperAscii(At(At(found.start).next).c);
        RemoveOverlaps(found.start, found.end);
        const int32_t before = At(found.start).prev, after = At(found.end).next;
        const int32_t letterBefore = At(found.start).prevLetter, letterAfter = At(found.end).nextLetter;
        RemoveSpan(before, after, letterBefore, letterAfter);
        InsertAt(Recase(m_replacements[found.word], a, b), before, after, letterBefore, letterAfter);
    }

    // Unlinks the cells between before and after; the blanks skipped inside the match go too.
    void RemoveSpan(int32_t before, int32_t after, int32_t letterBefore, int32_t letterAfter)
    {
        Link(before, after);
        LinkLetters(letterBefore, letterAfter);
    }

    void InsertAt(
        const std::string& insert, int32_t before, int32_t after, int32_t letterBefore, int32_t letterAfter)
    {
        if (At(after).label - At(before).label <= insert.size() + 1)
            Relabel();
        const uint64_t step = (At(after).label - At(before).label) / (insert.size() + 1);
        int32_t last = before, lastLetter = letterBefore, firstNew = kNone;
        size_t newLetters = 0;
        for (size_t i = 0; i < insert.size(); ++i) {
            const int32_t cell = NewCell(insert[i]);
            At(cell).label = At(before).label + step * (i + 1);
            Link(last, cell);
            last = cell;
            if (insert[i] != ' ') {
                LinkLetters(lastLetter, cell);
                lastLetter = cell;
                firstNew = firstNew == kNone ? cell : firstNew;
                ++newLetters;
            }
        }
        Link(last, after);
        LinkLetters(lastLetter, letterAfter);

        // A new place holds a new letter or, when none came in, joins the letters either side.
        const size_t reach = m_matcher.Longest() - 1;
        if (newLetters == 0) {
            if (letterBefore == kHead || letterAfter == kTail || reach == 0)
                return;
            const auto& letters = Letters(
                BackLetters(letterAfter, reach), At(ForwardLetters(letterBefore, reach)).nextLetter);
            const auto join = static_cast<size_t>(
                std::find(letters.begin(), letters.end(), letterAfter) - letters.begin());
            Scan(letters, join, join - 1);
            return;
        }
        const auto& letters
            = Letters(BackLetters(firstNew, reach), At(ForwardLetters(lastLetter, reach)).nextLetter);
        const auto first
            = static_cast<size_t>(std::find(letters.begin(), letters.end(), firstNew) - letters.begin());
        Scan(letters, first, first + newLetters - 1);
    }

    const WordMatcher& m_matcher;
    const std::vector<std::string>& m_replacements;
    std::vector<Cell> m_cells;
    std::vector<Found> m_hits;
    std::vector<int32_t> m_letters;
    // The places found, one min-heap per word by place. A dropped place stays in its heap until
    // it comes to the top; the living cells' labels keep their order until a relabelling.
    std::vector<std::vector<int32_t>> m_heaps;
    size_t m_first = 0; // no word before this one has a living place
};

struct SharedLists {
    std::shared_mutex mutex;
    std::vector<std::string> words;
    std::vector<std::string> replacements;
    WordMatcher matcher;
    int loadCount = 0;
    // The last text filtered and its result: a private line goes to the room chat and to the
    // game chat at once, and the second window takes the first one's result.
    std::mutex lastMutex;
    std::string lastIn, lastOut;
    bool lastValid = false;
    unsigned long long filterCount = 0;
};

void ForgetLastText(SharedLists& lists)
{
    std::lock_guard lock(lists.lastMutex);
    lists.lastValid = false;
    lists.lastIn.clear();
    lists.lastOut.clear();
}

SharedLists& Lists()
{
    static SharedLists* s_lists = new SharedLists; // windows may filter while the process ends
    return *s_lists;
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
    lists.matcher.Build(lists.words);
    ForgetLastText(lists);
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
        lists.matcher.Clear();
        ForgetLastText(lists);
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

unsigned long long CObscenityFilter::GetFilterCount()
{
    SharedLists& lists = Lists();
    std::lock_guard lock(lists.lastMutex);
    return lists.filterCount;
}

void CObscenityFilter::Filter(std::string& text) const
{
    SharedLists& lists = Lists();
    std::shared_lock lock(lists.mutex);
    if (lists.words.empty())
        return;
    {
        std::lock_guard last(lists.lastMutex);
        if (lists.lastValid && lists.lastIn == text) {
            text = lists.lastOut;
            return;
        }
    }
    // Most lines hold no word: they cost one pass.
    std::string result;
    if (lists.matcher.FindsAny(text)) {
        FilterRun run(lists.matcher, lists.replacements, text);
        // Replacements are checked at load so they end; the cap only guards against a list
        // whose words combine with the text around them into new matches.
        run.Run(4 * (text.size() + 1) + 64);
        result = run.Text();
    } else {
        result = text;
    }
    std::lock_guard last(lists.lastMutex);
    ++lists.filterCount;
    lists.lastIn = std::move(text);
    lists.lastOut = result;
    lists.lastValid = true;
    text = std::move(result);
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

std::string CObscenityFilter::UpperAscii(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        c = ToUpperAscii(c);
    return upper;
}

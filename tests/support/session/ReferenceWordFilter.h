// The word filter as it was first written: every pass upper-cases the text and tries each word,
// in list order, at every position; the first word found is replaced and a new pass starts.
// Quadratic, kept as the reference the tests and the benchmark compare the filter against.
#pragma once

#include "session/CObscenityFilter.h"

#include <string>
#include <vector>

namespace vnw::reference {

// Builds a list of forbidden words and their replacements from a message table, then rewrites a
// text in place until a pass finds nothing more to replace. The constructor drops pairs whose
// replacement would itself match a forbidden word. Filter searches an upper-cased copy, whose
// indexes equal those of the working text, so a span found by FindWord can be cut straight out by
// ReplaceWord. Nothing changes after construction.
class QuadraticWordFilter {
public:
    explicit QuadraticWordFilter(const IMessageTableSource& table)
    {
        std::vector<std::string> words, replacements;
        // Ids run from 1 and the first gap ends the list. A missing replacement becomes empty, so
        // its word is simply deleted.
        for (unsigned id = 1;; ++id) {
            auto word = table.GetMessage(CObscenityFilter::kForbiddenLanguage, id);
            if (!word)
                break;
            words.push_back(Strip(*word));
            replacements.push_back(
                Strip(table.GetMessage(CObscenityFilter::kReplacementLanguage, id).value_or(std::string())));
        }
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string upper = Upper(replacements[i]);
            bool loops = false;
            // The check covers the whole list, including words that are themselves dropped,
            // because a replacement holding a forbidden word would be found again on the next
            // pass.
            for (const auto& word : words)
                loops = loops || (!word.empty() && FindWord(upper, word).first >= 0);
            if (!loops && !words[i].empty()) {
                m_words.push_back(words[i]);
                m_replacements.push_back(replacements[i]);
            }
        }
    }

    void Filter(std::string& text) const
    {
        if (m_words.empty())
            return;
        std::string work = text;
        // A replacement can form a new word with its neighbours: deleting AB from "AABB" leaves
        // "AB". The cap ends the passes even if that never stops; ten characters allow 108.
        const size_t maxPasses = 4 * (work.size() + 1) + 64;
        for (size_t pass = 0; pass < maxPasses; ++pass) {
            const std::string upper = Upper(work);
            bool replaced = false;
            for (size_t i = 0; i < m_words.size() && !replaced; ++i) {
                auto span = FindWord(upper, m_words[i]);
                if (span.first >= 0) {
                    ReplaceWord(work, m_replacements[i], span.first, span.second);
                    replaced = true;
                }
            }
            if (!replaced)
                break;
        }
        text = std::move(work);
    }

private:
    static std::string Strip(std::string text)
    {
        // Drops the last two characters whatever they are; shorter text becomes empty.
        text.erase(text.size() >= 2 ? text.size() - 2 : 0);
        return text;
    }
    static std::string Upper(std::string text)
    {
        for (char& c : text)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        return text;
    }
    // Returns the inclusive index of the last matched character, or -1. Spaces between letters are
    // skipped: "B A D" matches BAD from 0 and gives 4. There is no word-boundary test, and a word
    // holding a space or lower-case letter cannot match.
    static int MatchAt(const std::string& upper, const std::string& word, int start)
    {
        const int length = static_cast<int>(upper.size());
        if (word.empty() || start >= length || upper[static_cast<size_t>(start)] == ' ')
            return -1;
        int pos = start;
        for (size_t w = 0; w < word.size(); ++w) {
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
    static std::pair<int, int> FindWord(const std::string& upper, const std::string& word)
    {
        for (int start = 0; start < static_cast<int>(upper.size()); ++start) {
            int end = MatchAt(upper, word, start);
            if (end >= 0)
                return {start, end};
        }
        return {-1, -1};
    }
    static void ReplaceWord(std::string& text, const std::string& replacement, int start, int end)
    {
        auto isUpper = [&](int at) {
            return at < static_cast<int>(text.size()) && text[static_cast<size_t>(at)] >= 'A'
                && text[static_cast<size_t>(at)] <= 'Z';
        };
        // The first matched character sets the case of each word's first letter, the one after it
        // that of the rest: "Bad" replaced by "nice one" gives "Nice One". A space or the end of
        // the text counts as lower case.
        const bool a = isUpper(start), b = isUpper(start + 1);
        std::string recased = replacement;
        bool wordStart = true;
        for (char& c : recased) {
            if (c == ' ') {
                wordStart = true;
                continue;
            }
            const bool up = wordStart ? a : b;
            if (up && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (!up && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            wordStart = false;
        }
        text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
        text.insert(static_cast<size_t>(start), recased);
    }

    // Parallel to m_replacements: the same index makes a pair, and the order sets which word is
    // tried first.
    std::vector<std::string> m_words;
    std::vector<std::string> m_replacements;
};

} // namespace vnw::reference

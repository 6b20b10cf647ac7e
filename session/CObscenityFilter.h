// The word filter of the chat panes: each forbidden word found in a text is replaced by a
// milder one, in the letter case of the text.
//
// The lists are read from a message table: entry n under language 1022 is a forbidden word
// (capitals), entry n under 1023 its replacement, each ending in CR LF. The library's own table
// is compiled in (resources/wordlist). A pair whose replacement would itself be found again is
// refused at load, so a pass always ends.
//
// A text is filtered in one sweep of an automaton over all the words, then each replacement
// rescans only the letters around it, so a line costs about its length whatever it holds. The
// result is the same as replacing, pass after pass, the first word of the list found anywhere
// at its leftmost place, with at most 4 * (length + 1) + 64 replacements.
//
// Threads: the lobby window and the game chat window load, unload and filter at once, on their
// own threads. The shared lists and the load count are guarded by one reader-writer lock.
// Upper-casing is ASCII only, whatever the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class IMessageTableSource {
public:
    virtual ~IMessageTableSource() = default;
    // The entry's text as stored (with its CR LF), or nullopt when there is no such entry.
    virtual std::optional<std::string> GetMessage(unsigned languageId, unsigned id) const = 0;
};

// The library's own message table, holding the word list.
const IMessageTableSource& LibraryMessageTable();

class CObscenityFilter {
public:
    static constexpr unsigned kForbiddenLanguage = 1022;
    static constexpr unsigned kReplacementLanguage = 1023;

    // Counts one more user of the lists; only the first load reads them.
    CObscenityFilter& Load(const IMessageTableSource& module = LibraryMessageTable());
    // One user less; the last one empties the lists.
    void Unload();
    // Replaces every forbidden word in text; unchanged while nothing is loaded.
    void Filter(std::string& text) const;

    // For tests: the current load count, the number of pairs held, and how many texts were
    // filtered (a line shown in two windows at once is filtered for the first and reused).
    static int GetLoadCount();
    static size_t GetWordCount();
    static unsigned long long GetFilterCount();

private:
    struct Span {
        int start = -1;
        int end = -1;
    };
    static Span FindWord(const std::string& upper, const std::string& word);
    static int MatchAt(const std::string& upper, const std::string& word, int start);
    static std::string UpperAscii(const std::string& text);
};

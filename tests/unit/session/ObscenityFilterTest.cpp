#include "session/CObscenityFilter.h"

#include "ReferenceWordFilter.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A message table of invented pairs, in the form of the library's own.
class FixtureTable final : public IMessageTableSource {
public:
    FixtureTable(std::initializer_list<std::pair<const char*, const char*>> pairs)
        : m_pairs(pairs.begin(), pairs.end())
    {
    }
    explicit FixtureTable(std::vector<std::pair<std::string, std::string>> pairs)
        : m_pairs(std::move(pairs))
    {
    }
    std::optional<std::string> GetMessage(unsigned languageId, unsigned id) const override
    {
        if (id < 1 || id > m_pairs.size())
            return std::nullopt;
        const auto& pair = m_pairs[id - 1];
        return (languageId == CObscenityFilter::kForbiddenLanguage ? pair.first : pair.second) + "\r\n";
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

class ObscenityFilter : public testing::Test {
protected:
    void TearDown() override
    {
        while (CObscenityFilter::GetLoadCount() > 0)
            m_filter.Unload();
    }
    CObscenityFilter m_filter;
};

} // namespace

TEST_F(ObscenityFilter, ReplacesEveryWordInTheCaseOfTheText)
{
    FixtureTable table {{"GLORP", "blip"}, {"ZORK", "nice one"}, {"FRAB", "drat"}};
    m_filter.Load(table);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello there, all fine", "Hello there, all fine"}, // unchanged, case kept
        {"what a glorp", "what a blip"}, // small letters
        {"GLORP!", "BLIP!"}, // capitals
        {"Glorp it", "Blip it"}, // capital then small
        {"g l  o r p!", "blip!"}, // spaced letters, blanks go too
        {"xxglorpyy", "xxblipyy"}, // inside a longer word
        {"glorp and frab", "blip and drat"}, // two words, two passes
        {"Zork", "Nice One"}, // two-word replacement capitalised
        {"ZORK", "NICE ONE"}, {" glorp", " blip"}, // found after the leading blank
        {"", ""}, {"gl\xE9orp", "gl\xE9orp"}, // a byte outside ASCII breaks the word
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        m_filter.Filter(text);
        EXPECT_EQ(text, c.out) << "input: \"" << c.in << "\"";
    }
}

TEST_F(ObscenityFilter, RefusesAPairWhoseReplacementWouldBeFoundAgain)
{
    FixtureTable table {{"PRICK", "prickle"}, {"DARN", "d a r n it"}, {"GLORP", "blip"}, {"BLOOP", "glorp"}};
    m_filter.Load(table);
    EXPECT_EQ(CObscenityFilter::GetWordCount(), 1u) << "only GLORP -> blip can never loop";
    std::string text = "prick darn glorp bloop";
    m_filter.Filter(text);
    EXPECT_EQ(text, "prick darn blip bloop");
}

// The one-sweep filter gives what the pass-by-pass one gives, where the order of the list, the
// overlaps and the replacements' letters next to the text decide.
TEST_F(ObscenityFilter, GivesWhatReplacingPassByPassGives)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Pairs pairs;
        std::string in, out;
    } cases[] = {
        {{{"BB", "x"}, {"AB", "y"}}, "abb", "ax"}, // the list's order, not the leftmost word
        {{{"ABC", "x"}, {"CDE", "y"}}, "abcde", "xde"}, // overlapping: the first of the list wins
        {{{"CDE", "x"}, {"ABC", "y"}}, "abcde", "abx"},
        {{{"AA", "b"}}, "aaaaa", "bba"}, // overlapping itself: leftmost first
        {{{"GLORP", "blip"}}, "glorpglorp GLORPGlorp", "blipblip BLIPBlip"}, // adjacent, each case
        {{{"AB", "Ba"}}, "aab", "baa"}, // the replacement and the letter before it make the word
        {{{"AB", "b a"}}, "aab", "b a a"}, // ... also across the replacement's blank
        {{{"AB", "x"}, {"XC", "done"}}, "a  bc", "done"}, // a word of the list made by a replacement
        {{{"AB", "z"}, {"ZZ", "q"}}, "aba bab", "qz"}, // ... the text's blank inside it goes too
        {{{"AB", ""}}, "aaabbb", ""}, // an empty replacement joins its two sides
        // Each replacement makes the word again: the filter stops after 4 * (3 + 1) + 64.
        {{{"AB", "bbaa"}}, "aab", std::string(80, 'b') + "aab" + std::string(80, 'a')},
    };
    for (const auto& c : cases) {
        FixtureTable table(c.pairs);
        m_filter.Load(table);
        std::string reference = c.in, text = c.in;
        vnw::reference::QuadraticWordFilter(table).Filter(reference);
        m_filter.Filter(text);
        EXPECT_EQ(text, c.out) << "input: \"" << c.in << "\"";
        EXPECT_EQ(text, reference) << "input: \"" << c.in << "\"";
        m_filter.Unload();
    }
}

// Random lists and texts over a few letters, where words overlap, repeat, meet across blanks and
// grow out of their replacements.
TEST_F(ObscenityFilter, GivesWhatReplacingPassByPassGivesOnRandomTexts)
{
    std::mt19937 random(20261219);
    auto pick = [&](const char* letters, size_t most) {
        std::string text(std::uniform_int_distribution<size_t>(0, most)(random), ' ');
        const size_t count = std::char_traits<char>::length(letters);
        for (char& c : text)
            c = letters[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::pair<std::string, std::string>> pairs(
            std::uniform_int_distribution<size_t>(1, 4)(random));
        for (auto& [word, replacement] : pairs) {
            word = pick(round % 7 ? "ABC" : "ABb ", 3);
            replacement = pick("abAB c", 4);
        }
        FixtureTable table(pairs);
        m_filter.Load(table);
        const std::string in = pick("aabbcAB   ", 14);
        std::string reference = in, text = in;
        vnw::reference::QuadraticWordFilter(table).Filter(reference);
        m_filter.Filter(text);
        ASSERT_EQ(text, reference) << "round " << round << " input \"" << in << "\"";
        m_filter.Unload();
    }
}

TEST_F(ObscenityFilter, ALineShownInTwoWindowsIsFilteredOnce)
{
    FixtureTable table {{"GLORP", "blip"}};
    m_filter.Load(table);
    CObscenityFilter gameChat;
    gameChat.Load(table);
    const auto before = CObscenityFilter::GetFilterCount();
    std::string lobbyLine = "a glorp from afar", gameLine = lobbyLine;
    m_filter.Filter(lobbyLine);
    gameChat.Filter(gameLine);
    EXPECT_EQ(gameLine, "a blip from afar");
    EXPECT_EQ(lobbyLine, gameLine);
    EXPECT_EQ(CObscenityFilter::GetFilterCount() - before, 1u);
    gameChat.Unload();
}

TEST_F(ObscenityFilter, LoadsOnceAndTheLastUnloadEmptiesTheLists)
{
    FixtureTable first {{"GLORP", "blip"}};
    FixtureTable second {{"FRAB", "drat"}};
    CObscenityFilter other;
    m_filter.Load(first);
    other.Load(second); // only counted
    EXPECT_EQ(CObscenityFilter::GetLoadCount(), 2);
    std::string text = "glorp frab";
    other.Filter(text);
    EXPECT_EQ(text, "blip frab");
    other.Unload();
    m_filter.Unload();
    m_filter.Unload(); // one too many changes nothing
    EXPECT_EQ(CObscenityFilter::GetLoadCount(), 0);
    text = "glorp";
    m_filter.Filter(text);
    EXPECT_EQ(text, "glorp") << "nothing loaded, nothing changed";
}

TEST_F(ObscenityFilter, BytesOutsideAsciiAreNeverCaseMapped)
{
    FixtureTable table {{"FILTRE", "truc"}};
    m_filter.Load(table);
    std::string text = "fi\xECltre filtre"; // 0xEC upper-cases to 0xCC in Latin-1 locales
    m_filter.Filter(text);
    EXPECT_EQ(text, "fi\xECltre truc");
}

TEST_F(ObscenityFilter, WindowsLoadUnloadAndFilterAtOnce)
{
    FixtureTable table {{"GLORP", "blip"}};
    m_filter.Load(table); // keeps the lists loaded throughout
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&table, t] {
            CObscenityFilter filter;
            for (int i = 0; i < 300; ++i) {
                if (t % 2) {
                    filter.Load(table);
                    filter.Unload();
                } else {
                    std::string text = "a glorp b";
                    filter.Filter(text);
                    EXPECT_EQ(text, "a blip b");
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(CObscenityFilter::GetLoadCount(), 1);
}

TEST(WordList, IsInTheFormTheFilterReads)
{
    const IMessageTableSource& table = LibraryMessageTable();
    unsigned count = 0;
    for (unsigned id = 1; table.GetMessage(CObscenityFilter::kForbiddenLanguage, id); ++id) {
        std::string word = *table.GetMessage(CObscenityFilter::kForbiddenLanguage, id);
        auto replacement = table.GetMessage(CObscenityFilter::kReplacementLanguage, id);
        ASSERT_TRUE(replacement) << "entry " << id << " has no replacement";
        ASSERT_GE(word.size(), 2u);
        EXPECT_EQ(word.substr(word.size() - 2), "\r\n");
        EXPECT_EQ(replacement->substr(replacement->size() - 2), "\r\n");
        word.resize(word.size() - 2);
        EXPECT_GE(word.size(), 3u);
        EXPECT_LE(word.size(), 21u);
        EXPECT_GE(replacement->size() - 2, 3u);
        EXPECT_LE(replacement->size() - 2, 24u);
        EXPECT_EQ(word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << word;
        ++count;
    }
    EXPECT_FALSE(table.GetMessage(CObscenityFilter::kReplacementLanguage, count + 1))
        << "same count in both lists";
    EXPECT_GE(count, 10u);

    CObscenityFilter filter;
    filter.Load();
    EXPECT_EQ(CObscenityFilter::GetWordCount(), count) << "no pair of the shipped list is refused";
    std::string text = "Well, DAMN it, that is BULLSHIT";
    filter.Filter(text);
    EXPECT_EQ(text, "Well, DARN it, that is NONSENSE");
    filter.Unload();
}

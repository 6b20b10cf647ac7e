// Stand-in for the Win32 profile-file (INI) functions: GetPrivateProfileString and its kin.
//
// The rules the library's files rely on: section and key names compare without regard to case;
// the first matching section and, inside it, the first matching key win; keys and values are
// trimmed of blanks and tabs; a value enclosed in a matching pair of quotes loses them; a line
// whose first non-blank character is ';' is a comment, but a ';' anywhere else is part of the
// value (there are no inline comments); lines are read whole, however long. Writing keeps every
// other line as it was and replaces the file atomically.
//
// Threads: a ProfileFile object belongs to one thread at a time. The free functions may be
// called from any thread; writes to the same path are serialised inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnw {

class ProfileFile {
public:
    static ProfileFile Parse(std::string_view text);
    // A file that does not exist reads as empty.
    static ProfileFile Load(const std::string& path);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(
        std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The Win32 conversion: leading digits after an optional sign; none gives 0, a value below
    // zero gives 0; a missing key gives the default.
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

    // Section names, and the key names of the first matching section, in file order.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

    // Replaces the first matching key or adds it at the end of the section, which is added at
    // the end of the file when missing. Names must not hold line breaks, '=' or ']'; values
    // must not hold line breaks. Refused writes return false and change nothing.
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    void DeleteKey(std::string_view section, std::string_view key);
    void DeleteSection(std::string_view section);

    std::string Serialize() const;
    bool Save(const std::string& path) const;

private:
    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string raw; // as read, without the line break; rebuilt when changed
        std::string name; // section or key name, trimmed
        std::string value; // key value, trimmed, quotes still on
    };

    // Index of the first section line matching, or npos.
    size_t FindSection(std::string_view section) const;
    // End of the section starting at index (the next section line, or the end).
    size_t SectionEnd(size_t index) const;
    size_t FindKey(size_t sectionIndex, std::string_view key) const;

    std::vector<Line> m_lines;
};

std::string GetPrivateProfileString(
    std::string_view section, std::string_view key, std::string_view defaultValue, const std::string& path);
int GetPrivateProfileInt(
    std::string_view section, std::string_view key, int defaultValue, const std::string& path);
// value null deletes the key; key null deletes the whole section.
bool WritePrivateProfileString(
    std::string_view section, const char* key, const char* value, const std::string& path);

} // namespace vnw

/*
 * Holds an INI-style file as a list of lines, each with its raw text and, for section headers and
 * keys, the parsed parts. Lookups scan for the first matching header and then for a key up to the
 * next header. Edits replace, insert or erase single lines or a whole section, and Serialize
 * writes the raw texts back, so comments and spacing on untouched lines survive. The free
 * functions at the end load the file anew on each call.
 */
#include "platform/ProfileFile.h"

#include "platform/AtomicFile.h"

#include <climits>
#include <mutex>
#include <strings.h>

namespace vnw {

namespace {

constexpr size_t npos = std::string::npos;

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, whatever the locale; bytes of 0x80 and above must match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

// Removes one pair of equal quotes, so "a b" in quotes gives a b, while a lone or mismatched quote
// stays. Only Get applies this; the stored line keeps its quotes.
std::string Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::mutex g_writeMutex;

} // namespace

ProfileFile ProfileFile::Parse(std::string_view text)
{
    ProfileFile file;
    // A UTF-8 byte order mark would hide a '[' at the start of the first line. It is not stored,
    // so Serialize does not write it back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // At the last line without a newline the rest is consumed. A final newline adds no empty
        // line: "a\nb" and "a\nb\n" both give two lines.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        Line line;
        line.raw = std::string(raw);
        std::string_view body = Trim(raw);
        if (!body.empty() && body.front() == '[') {
            // The last bracket closes the name, so "[a]b]" is section "a]b", and text after that
            // bracket is ignored. Without a closing bracket the line keeps its default kind.
            size_t close = body.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                line.kind = Line::Kind::Section;
                line.name = std::string(Trim(body.substr(1, close - 1)));
            }
        } else if (!body.empty() && body.front() != ';') {
            // The first '=' splits the line: "a = b=c" gives name "a" and value "b=c". Without
            // one, the whole line becomes the name and no value is set.
            size_t equals = body.find('=');
            line.kind = Line::Kind::Key;
            line.name = std::string(Trim(body.substr(0, equals)));
            if (equals != std::string_view::npos)
                line.value = std::string(Trim(body.substr(equals + 1)));
        }
        file.m_lines.push_back(std::move(line));
    }
    return file;
}

ProfileFile ProfileFile::Load(const std::string& path)
{
    auto text = ReadWholeFile(path);
    // When no text comes back, the result is an empty document, in which every lookup falls back
    // to its default.
    return text ? Parse(*text) : ProfileFile();
}

// The first match wins, so keys under a repeated header of the same name are not consulted.
// Callers pass a trimmed name.
size_t ProfileFile::FindSection(std::string_view section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Kind::Section && SameName(m_lines[i].name, section))
            return i;
    }
    return npos;
}

// Gives the index one past the section's last line: for a header at 2 and the next at 6 it is 6,
// and for the last section it is the line count.
size_t ProfileFile::SectionEnd(size_t index) const
{
    size_t i = index + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Kind::Section)
        ++i;
    return i;
}

size_t ProfileFile::FindKey(size_t sectionIndex, std::string_view key) const
{
    size_t end = SectionEnd(sectionIndex);
    for (size_t i = sectionIndex + 1; i < end; ++i) {
        if (m_lines[i].kind == Line::Kind::Key && SameName(m_lines[i].name, key))
            return i;
    }
    return npos;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const
{
    size_t s = FindSection(Trim(section));
    if (s == npos)
        return std::nullopt;
    size_t k = FindKey(s, Trim(key));
    if (k == npos)
        return std::nullopt;
    return Unquote(m_lines[k].value);
}

std::string ProfileFile::GetString(
    std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    auto value = Get(section, key);
    return value ? *value : std::string(defaultValue);
}

// Reads leading digits and stops at the first other character: "80abc" gives 80. The default
// serves only a missing key; a value without leading digits gives 0, and so does a negative one
// such as "-5".
int ProfileFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    auto value = Get(section, key);
    if (!value)
        return defaultValue;
    std::string_view text = *value;
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + (c - '0');
        // Testing after each digit keeps the long long from overflowing on long input;
        // "3000000000" gives INT_MAX.
        if (number > INT_MAX)
            return negative ? 0 : INT_MAX;
    }
    return negative ? 0 : static_cast<int>(number);
}

// Names come in file order, and a repeated header is listed each time.
std::vector<std::string> ProfileFile::Sections() const
{
    std::vector<std::string> names;
    for (const auto& line : m_lines) {
        if (line.kind == Line::Kind::Section)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const
{
    std::vector<std::string> names;
    size_t s = FindSection(Trim(section));
    if (s == npos)
        return names;
    for (size_t i = s + 1; i < SectionEnd(s); ++i) {
        if (m_lines[i].kind == Line::Kind::Key)
            names.push_back(m_lines[i].name);
    }
    return names;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    // Refused before anything changes. A line break would split the entry in two on the next
    // Parse, a key "a=b" would come back as key "a", and a key starting with '[' or ';' would no
    // longer be read as a key.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)
        || section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos
        || key.front() == '[' || key.front() == ';')
        return false;

    Line keyLine;
    keyLine.kind = Line::Kind::Key;
    keyLine.name = std::string(key);
    keyLine.value = std::string(value);
    // Serialize looks at raw alone, so raw must be rebuilt whenever the name or value changes.
    keyLine.raw = keyLine.name + "=" + keyLine.value;

    size_t s = FindSection(section);
    if (s == npos) {
        Line sectionLine;
        sectionLine.kind = Line::Kind::Section;
        sectionLine.name = std::string(section);
        sectionLine.raw = "[" + sectionLine.name + "]";
        m_lines.push_back(std::move(sectionLine));
        m_lines.push_back(std::move(keyLine));
        return true;
    }
    size_t k = FindKey(s, key);
    if (k != npos) {
        keyLine.name = m_lines[k].name; // keep the file's spelling
        // Spacing around the old '=' is lost: setting 90 over "Port = 80" writes "Port=90".
        keyLine.raw = keyLine.name + "=" + keyLine.value;
        m_lines[k] = std::move(keyLine);
        return true;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    size_t insert = SectionEnd(s);
    // With a header at 0, a key at 1, a blank at 2 and the next header at 3, insert moves from 3
    // to 2. The bound s + 1 keeps the key below its own header when the section holds only blanks.
    while (insert > s + 1 && Trim(m_lines[insert - 1].raw).empty())
        --insert;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insert), std::move(keyLine));
    return true;
}

void ProfileFile::DeleteKey(std::string_view section, std::string_view key)
{
    size_t s = FindSection(Trim(section));
    if (s == npos)
        return;
    size_t k = FindKey(s, Trim(key));
    if (k != npos)
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(k));
}

// Takes everything up to the next header, including comments and blank lines.
void ProfileFile::DeleteSection(std::string_view section)
{
    size_t s = FindSection(Trim(section));
    if (s == npos)
        return;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(s),
        m_lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(s)));
}

// Ends every line with CRLF, whatever ending the parsed text had.
std::string ProfileFile::Serialize() const
{
    std::string out;
    for (const auto& line : m_lines) {
        out += line.raw;
        out += "\r\n";
    }
    return out;
}

bool ProfileFile::Save(const std::string& path) const
{
    return WriteFileAtomic(path, Serialize());
}

std::string GetPrivateProfileString(
    std::string_view section, std::string_view key, std::string_view defaultValue, const std::string& path)
{
    return ProfileFile::Load(path).GetString(section, key, defaultValue);
}

int GetPrivateProfileInt(
    std::string_view section, std::string_view key, int defaultValue, const std::string& path)
{
    return ProfileFile::Load(path).GetInt(section, key, defaultValue);
}

// A null key deletes the section and a null value deletes the key; if the target does not exist,
// the file is still saved.
bool WritePrivateProfileString(
    std::string_view section, const char* key, const char* value, const std::string& path)
{
    // Held from load to save: otherwise two threads could start from the same text, and the later
    // save would drop the other's change.
    std::lock_guard lock(g_writeMutex);
    ProfileFile file = ProfileFile::Load(path);
    if (!key)
        file.DeleteSection(section);
    else if (!value)
        file.DeleteKey(section, key);
    else if (!file.Set(section, key, value))
        return false;
    return file.Save(path);
}

} // namespace vnw

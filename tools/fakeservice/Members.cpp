/*
 * Holds the member records in a map keyed by exact name and rewrites the whole text file after
 * each change. Load splits a line at its tabs, undoes the escapes and lets Parse check the fields;
 * Save runs the same path backwards through Serialise and Escape. Add, SetPassword and Update
 * change the map first, then save, and put the old state back when saving fails, so memory does
 * not run ahead of the file. Load should come before the first change, because Save writes just
 * what the map holds.
 */
#include "tools/fakeservice/Members.h"

#include "tools/fakeservice/PasswordHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fakeservice {

namespace {

// Load compares the first line with this text exactly, so changing it makes existing files
// unreadable.
constexpr const char* kHeader = "vnw-members 1";
// The count is not written to the file. Changing it makes the stored hashes stop matching their
// passwords.
constexpr uint32_t kIterations = 2000;
// Columns 0 to 25. Serialise fixes their order and Parse reads them by index, so a new field needs
// a change in both, and older files then fail the count check.
constexpr std::size_t kFieldCount = 26;

// After this a raw tab can only be a column separator and a raw newline only a record's end. The
// backslash is doubled so that a typed backslash followed by t does not come back as a tab.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// Works left to right, so an escaped backslash is used up before the letter after it is looked at.
// A backslash at the very end is kept, and an unknown escape yields its second character.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t n = 0; n < text.size(); ++n) {
        if (text[n] != '\\' || n + 1 == text.size()) {
            out += text[n];
            continue;
        }
        char next = text[++n];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Cuts at raw tabs before unescaping; the other order would split a field at a tab that belongs to
// its text. Empty fields are kept: "a", tab, tab, "b" gives three fields, the middle one empty.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::string current;
    for (char ch : line) {
        if (ch == '\t') {
            fields.push_back(Unescape(current));
            current.clear();
        } else {
            current += ch;
        }
    }
    fields.push_back(Unescape(current));
    return fields;
}

// Leaves out untouched on failure. The errno test catches numbers too big for a long, and *end
// catches trailing text such as "12x".
bool ParseInt(const std::string& text, long low, long high, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Folds ASCII letters only and ignores the locale, so bytes of accented letters compare as they
// are.
std::string Lower(std::string text)
{
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// Trailing blanks never count: the client trims them before the lobby log-on but not before
// the relay's.
std::string Hash(const std::string& password, const std::string& salt)
{
    Sha256Digest digest = Pbkdf2Sha256(Members::TrimRight(password), salt, kIterations);
    return std::string(digest.begin(), digest.end());
}

// The salt and hash are raw bytes, so they go out as hex. The order of this list is the file
// format.
std::string Serialise(const Member& m)
{
    const MemberProfile& p = m.profile;
    const std::string fields[kFieldCount] = {m.name, ToHex(m.salt), ToHex(m.hash), m.admin ? "1" : "0",
        m.closed ? "1" : "0", std::to_string(m.skill), m.location, m.description, p.realName, p.address1,
        p.address2, p.city, p.state, p.country, p.postalCode, p.email, p.otherProvider,
        std::to_string(p.cdRom), std::to_string(p.microphone), std::to_string(p.providers),
        std::to_string(p.age), std::to_string(p.sex), std::to_string(p.speed), std::to_string(p.monitor),
        std::to_string(p.ram), std::to_string(p.cpu)};
    std::string line;
    for (std::size_t n = 0; n < kFieldCount; ++n) {
        if (n)
            line += '\t';
        line += Escape(fields[n]);
    }
    return line;
}

// Checks the numbers before it fills m, but the salt and hash are tested after some fields are
// set, so m is not to be used after a false return. Load drops it then.
bool Parse(const std::string& line, Member& m)
{
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != kFieldCount || !Members::ValidName(f[0]))
        return false;
    long v[kFieldCount] = {};
    struct Range {
        std::size_t index;
        long low, high;
    };
    // Column index, lowest and highest value. The limits match the width of the type each number
    // is cast to below, so no cast cuts a value: column 20 becomes a uint8_t and 256 is refused.
    static const Range ranges[] = {{3, 0, 1}, {4, 0, 1}, {5, 0, 63}, {17, -32768, 32767}, {18, -32768, 32767},
        {19, INT32_MIN, INT32_MAX}, {20, 0, 255}, {21, 0, 255}, {22, 0, 255}, {23, 0, 255}, {24, 0, 255},
        {25, 0, 255}};
    for (const Range& r : ranges) {
        if (!ParseInt(f[r.index], r.low, r.high, v[r.index]))
            return false;
    }
    m.name = f[0];
    m.salt = FromHex(f[1]);
    m.hash = FromHex(f[2]);
    // FromHex gives an empty string for bad hex, so this also rejects damaged salt or hash text.
    // 32 is the size of a SHA-256 digest.
    if (m.salt.empty() || m.hash.size() != 32)
        return false;
    m.admin = v[3] == 1;
    m.closed = v[4] == 1;
    m.skill = static_cast<int>(v[5]);
    m.location = f[6];
    m.description = f[7];
    MemberProfile& p = m.profile;
    p.realName = f[8];
    p.address1 = f[9];
    p.address2 = f[10];
    p.city = f[11];
    p.state = f[12];
    p.country = f[13];
    p.postalCode = f[14];
    p.email = f[15];
    p.otherProvider = f[16];
    p.cdRom = static_cast<int16_t>(v[17]);
    p.microphone = static_cast<int16_t>(v[18]);
    p.providers = static_cast<int32_t>(v[19]);
    p.age = static_cast<uint8_t>(v[20]);
    p.sex = static_cast<uint8_t>(v[21]);
    p.speed = static_cast<uint8_t>(v[22]);
    p.monitor = static_cast<uint8_t>(v[23]);
    p.ram = static_cast<uint8_t>(v[24]);
    p.cpu = static_cast<uint8_t>(v[25]);
    return true;
}

} // namespace

Members::Members(std::string path)
    : m_path(std::move(path))
{
}

// Counts bytes, not characters. The loop variable is unsigned so that bytes from 0x80 up pass; as
// signed values they would be below 0x20 and be refused.
bool Members::ValidName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxName || name.front() == ' ' || name.back() == ' ')
        return false;
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7F)
            return false;
    }
    return true;
}

std::string Members::TrimRight(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(0, end);
}

// Reads into a map of its own and moves it into m_members after the last line, so a bad line
// leaves the present members as they were. That move also ends the life of pointers handed out
// earlier by Find.
bool Members::Load(std::string* error)
{
    if (m_path.empty())
        return true;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = "cannot read " + m_path + ": " + std::strerror(errno);
        return false;
    }
    std::map<std::string, Member> loaded;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lets a file with CR LF line ends load; Escape writes a carriage return inside a field as
        // two characters, so none is lost here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1) {
            if (line != kHeader) {
                if (error)
                    *error = m_path + " is not a members file";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        Member member;
        if (!Parse(line, member) || loaded.count(member.name)) {
            if (error)
                *error = m_path + ": line " + std::to_string(number) + " is not a member record";
            return false;
        }
        loaded.emplace(member.name, std::move(member));
    }
    m_members = std::move(loaded);
    return true;
}

// Returns true without a path, so that changes to a memory-only list count as saved.
bool Members::Save(std::string* error) const
{
    if (m_path.empty())
        return true;
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [name, member] : m_members)
        text += Serialise(member) + "\n";

    // Written beside the file and renamed over it, so a failure never leaves half a file.
    std::string temp = m_path + ".tmp." + std::to_string(getpid());
    // Mode 0600 keeps the new file, which holds hashes and addresses, to its owner. The process id
    // in the name keeps two processes from writing the same temporary file.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on an incomplete file.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        if (error)
            *error = "cannot write " + m_path + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

// Matches letter case exactly, unlike NameTaken. The pointer leads into the map: Update and
// SetPassword change the record it points to in place.
const Member* Members::Find(const std::string& name) const
{
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it->second;
}

// Walks the whole map because the keys keep the case they were given: with "Bob" stored, "BOB" is
// taken although Find("BOB") gives null.
bool Members::NameTaken(const std::string& name) const
{
    std::string lower = Lower(name);
    for (const auto& [key, member] : m_members) {
        if (Lower(key) == lower)
            return true;
    }
    return false;
}

// Without the test for an empty address, a closed member who gave none would match anyone else who
// gives none.
const Member* Members::ClosedOwnerOf(const std::string& email) const
{
    if (email.empty())
        return nullptr;
    std::string lower = Lower(email);
    for (const auto& [key, member] : m_members) {
        if (member.closed && Lower(member.profile.email) == lower)
            return &member;
    }
    return nullptr;
}

// Replaces whatever salt and hash the caller put in the record.
bool Members::Add(Member member, const std::string& password, std::string* error)
{
    if (!ValidName(member.name) || NameTaken(member.name)) {
        if (error)
            *error = "member name unusable or taken";
        return false;
    }
    member.salt = RandomBytes(16);
    member.hash = Hash(password, member.salt);
    // Copied because member, its name included, is moved from on the next line, and the rollback
    // still needs the key.
    std::string name = member.name;
    m_members[name] = std::move(member);
    if (!Save(error)) {
        m_members.erase(name);
        return false;
    }
    return true;
}

// Hashes the given text with the stored salt and compares digests. It does not look at the closed
// flag; that is left to the caller.
bool Members::CheckPassword(const std::string& name, const std::string& password) const
{
    const Member* member = Find(name);
    if (!member)
        return false;
    return ConstantTimeEqual(Hash(password, member->salt), member->hash);
}

// Draws a fresh salt with each change, so setting the same password again still gives a different
// hash.
bool Members::SetPassword(const std::string& name, const std::string& password)
{
    auto it = m_members.find(name);
    if (it == m_members.end())
        return false;
    Member before = it->second;
    it->second.salt = RandomBytes(16);
    it->second.hash = Hash(password, it->second.salt);
    if (!Save(nullptr)) {
        it->second = std::move(before);
        return false;
    }
    return true;
}

// Finds the record by exact name, so it cannot rename a member. The salt and hash of the given
// record are ignored.
bool Members::Update(const Member& member)
{
    auto it = m_members.find(member.name);
    if (it == m_members.end())
        return false;
    Member before = it->second;
    Member updated = member;
    updated.salt = before.salt;
    updated.hash = before.hash;
    it->second = std::move(updated);
    if (!Save(nullptr)) {
        it->second = std::move(before);
        return false;
    }
    return true;
}

} // namespace fakeservice

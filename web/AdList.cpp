/*
 * Fetches the banner's ad list into a cache folder and turns it into an array of entries.
 * LoadAdList drives it: FetchAdList downloads the list, following any pointer to another list,
 * then a CProfileReader opens the stored file and ReadAdEntries reads its numbered keys. Each
 * download carries a query naming the user, game and machine. An empty cache folder path switches
 * the whole chain off, and bad values in the list fall back to defaults instead of raising errors.
 */
#include "web/AdList.h"

#include "platform/Registry.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts a terminating zero as well, so GetString returns 1023 characters at most.
constexpr size_t kValueBufferChars = 1024;
constexpr size_t kMachineIdMax = 259;

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A decimal number as the C library's string-to-integer conversion reads it (blanks, a sign,
// digits; 0 when there are none), clamped to int. pos moves past what was read.
int ReadNumber(std::string_view text, size_t& pos)
{
    size_t p = pos;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    size_t digits = p;
    long long value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Stops adding digits once the value has passed INT_MAX, so the long long cannot overflow,
        // while the rest of the digits are still consumed. For "99999999999" it stops at
        // 9999999999 and the clamp gives 2147483647.
        if (value <= INT_MAX)
            value = value * 10 + (text[p] - '0');
        ++p;
    }
    // Skipped blanks or a lone sign are not consumed either: pos stays where the caller had it.
    if (p == digits)
        return 0; // nothing read, nothing consumed
    pos = p;
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The one separator between two numbers, whatever it is; nothing at the end of the text.
void SkipSeparator(std::string_view text, size_t& pos)
{
    if (pos < text.size())
        ++pos;
}

std::string Key(const char* format, int number)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, number);
    return buffer;
}

} // namespace

CProfileReader::CProfileReader(std::string fileName, std::string section)
    : m_strFileName(std::move(fileName))
    , m_strSection(std::move(section))
{
}

CProfileReader CProfileReader::FromText(std::string_view text, std::string section)
{
    CProfileReader reader("(memory)", std::move(section));
    // With m_file already filled, FileFor does not go to disk for the name "(memory)".
    reader.m_file = vnw::ProfileFile::Parse(text);
    return reader;
}

// Chooses the profile to read: the reader's own for a null or equal name, otherwise one loaded
// into other. The pointer returned points into other or into m_file, so it must not outlive the
// caller's optional or the reader.
const vnw::ProfileFile* CProfileReader::FileFor(
    const char* file, std::optional<vnw::ProfileFile>& other) const
{
    if (file && m_strFileName != file) {
        if (!*file)
            return nullptr; // the system's own profile, which this platform does not have
        other = vnw::ProfileFile::Load(file);
        return &*other;
    }
    if (m_strFileName.empty())
        return nullptr;
    // Loaded at the first read and then kept, so this reader does not see later changes to the
    // file. Code that rewrites the file needs a new reader.
    if (!m_file)
        m_file = vnw::ProfileFile::Load(m_strFileName);
    return &*m_file;
}

std::string CProfileReader::GetString(
    const char* key, const char* defaultValue, const char* section, const char* file) const
{
    std::optional<vnw::ProfileFile> other;
    const vnw::ProfileFile* profile = FileFor(file, other);
    std::string value = defaultValue ? defaultValue : "";
    if (profile && key)
        value = profile->GetString(section ? section : m_strSection.c_str(), key, value);
    // The cut applies to the default value as well.
    if (value.size() > kValueBufferChars - 1)
        value.resize(kValueBufferChars - 1);
    return value;
}

int CProfileReader::GetInt(const char* key, int defaultValue, const char* section, const char* file) const
{
    std::optional<vnw::ProfileFile> other;
    const vnw::ProfileFile* profile = FileFor(file, other);
    if (!profile || !key)
        return defaultValue;
    return profile->GetInt(section ? section : m_strSection.c_str(), key, defaultValue);
}

BOOL CProfileReader::GetBool(const char* key, BOOL defaultValue, const char* section, const char* file) const
{
    // The default travels as text, so a missing key gives it back. A value that is present but not
    // recognised, such as "ON", gives FALSE even when the default is TRUE.
    std::string value = GetString(key, defaultValue ? "TRUE" : "FALSE", section, file);
    for (const char* yes : {"TRUE", "T", "YES", "Y"}) {
        if (EqualsNoCase(value, yes))
            return TRUE;
    }
    return value == "1" ? TRUE : FALSE;
}

// Reads one of two forms. "255,128,0" is a colour; a value starting with a parenthesis is the
// place and tile size of a picture, as in "(10,20),4" for x 10, y 20 and size 4. Each form leaves
// the other's fields alone, and an empty value changes nothing, so the caller sets the defaults
// first.
void ParseBackgroundColor(const std::string& value, CAdEntry& entry)
{
    if (value.empty())
        return;
    if (value[0] != '(') {
        size_t pos = 0;
        int red = ReadNumber(value, pos);
        SkipSeparator(value, pos);
        int green = ReadNumber(value, pos);
        SkipSeparator(value, pos);
        int blue = ReadNumber(value, pos);
        // Each part modulo 256 as a byte: -1 is 255, never the "none" colour.
        entry.m_crBackground = vnw::RgbColour(static_cast<uint8_t>(red & 0xFF),
            static_cast<uint8_t>(green & 0xFF), static_cast<uint8_t>(blue & 0xFF));
        return;
    }
    static constexpr struct {
        const char* marker;
        int code;
    } kCorners[] = {{"(UL)", CORNER_UL}, {"(UR)", CORNER_UR}, {"(LL)", CORNER_LL}, {"(LR)", CORNER_LR}};
    bool corner = false;
    for (const auto& c : kCorners) {
        // The marker may stand anywhere in the value, and the first match in table order wins.
        // Both coordinates then carry the corner's code instead of a position.
        if (value.find(c.marker) != std::string::npos) {
            entry.m_nX = entry.m_nY = c.code;
            corner = true;
            break;
        }
    }
    if (!corner) {
        // Starts behind the opening parenthesis.
        size_t pos = 1;
        entry.m_nX = ReadNumber(value, pos);
        SkipSeparator(value, pos);
        entry.m_nY = ReadNumber(value, pos);
    }
    entry.m_nTileSize = 1;
    size_t close = value.find(')');
    if (close != std::string::npos) {
        size_t pos = close + 1;
        // The comma is optional: "(UL),4" and "(UL)4" both give 4, while "(UL),3" keeps 1 because
        // 3 is not an accepted size.
        if (pos < value.size() && value[pos] == ',')
            ++pos;
        int size = ReadNumber(value, pos);
        if (size == 1 || size == 2 || size == 4 || size == 8)
            entry.m_nTileSize = size;
    }
}

// Takes the date as month, day, year and the time as hour, minute, with any single character
// between them, and reads them as local time. Missing parts count as 0 and mktime carries them
// over: an empty date with "0:00" becomes 30 November 1999. The result is -1 when mktime cannot
// represent the time.
std::time_t ParseAdDateTime(const std::string& date, const std::string& time)
{
    size_t pos = 0;
    int month = ReadNumber(date, pos);
    SkipSeparator(date, pos);
    int day = ReadNumber(date, pos);
    SkipSeparator(date, pos);
    long long year = ReadNumber(date, pos);
    pos = 0;
    int hour = ReadNumber(time, pos);
    SkipSeparator(time, pos);
    int minute = ReadNumber(time, pos);

    // Two steps place short years between 1995 and 2094: 99 becomes 1999, while 5 becomes 1905 and
    // then 2005. The second step also moves a full year from 1900 to 1994, so 1980 becomes 2080.
    if (year < 1900)
        year += 1900;
    if (year < 1995)
        year += 100;
    std::tm t {};
    t.tm_year = static_cast<int>(std::clamp<long long>(year - 1900, INT_MIN / 2, INT_MAX / 2));
    // The subtraction is done in long long because month can be INT_MIN after the clamp in
    // ReadNumber.
    t.tm_mon = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(month) - 1, INT_MIN / 2, INT_MAX / 2));
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 0;
    // Lets the library work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::vector<CAdEntry> ReadAdEntries(const CProfileReader& reader)
{
    const int limit = std::max(0, vnw::GetSettings().adListMaxEntries);
    int count = 0;
    // Numbering starts at 0 and ends at the first missing or empty file name, so with files 0, 1
    // and 3 only two entries are read. The limit bounds the loop for a very long list; a negative
    // setting counts as 0.
    while (count < limit && !reader.GetString(Key(adtext::kFile, count).c_str(), "").empty())
        ++count;

    std::vector<CAdEntry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        CAdEntry& e = entries[static_cast<size_t>(i)];
        e.m_strFile = reader.GetString(Key(adtext::kFile, i).c_str(), "");
        e.m_strSrcPath = reader.GetString(Key(adtext::kSrcPath, i).c_str(), "");
        // A missing path becomes "/".
        if (e.m_strSrcPath.empty() || e.m_strSrcPath.back() != '/')
            e.m_strSrcPath += '/';
        std::string time = reader.GetString(Key(adtext::kTime, i).c_str(), "0:00");
        std::string date = reader.GetString(Key(adtext::kDate, i).c_str(), "");
        e.m_tDateTime = ParseAdDateTime(date, time);
        e.m_bExamined = FALSE;
        e.m_strURL = reader.GetString(Key(adtext::kURL, i).c_str(), "");
        e.m_strPopupText = reader.GetString(Key(adtext::kPopupText, i).c_str(), "");
        e.m_bAppendInfo = reader.GetBool(Key(adtext::kAppendInfo, i).c_str(), FALSE);
        // These values must be set before ParseBackgroundColor, which overwrites just the ones its
        // text names.
        e.m_crBackground = 0xFFFFFFFF;
        e.m_nX = e.m_nY = CORNER_NONE;
        e.m_nTileSize = 1;
        ParseBackgroundColor(reader.GetString(Key(adtext::kBackgroundColor, i).c_str(), ""), e);
        e.m_nVisibleTime = reader.GetInt(Key(adtext::kVisibleTime, i).c_str(), 0);
        e.m_nSize = reader.GetInt(Key(adtext::kSize, i).c_str(), 0);
    }
    return entries;
}

// Encodes in place every byte that is not an ASCII letter or digit, so a space becomes %20 rather
// than a plus sign, and "-", "." and "_" are encoded too.
void UrlEncode(std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte from 0x80 up gives a table index of 0 to 15: 0xC3 becomes "%C3". A
    // negative char would index outside kHex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    text.swap(out);
}

// Reads the identifier from the registry store. A missing store, a missing value, another value
// type or an exception gives an empty string, so the server query is still built.
std::string GetMachineID()
{
    try {
        auto store = vnw::GetRegistry();
        if (!store)
            return {};
        vnw::RegKey key(vnw::RegRoot::LocalMachine, {adtext::kSoftware, adtext::kCompany});
        auto value = store->GetValue(key, adtext::kMachineID);
        if (!value || value->type != vnw::RegValue::Type::String)
            return {};
        // Ends at the first zero character or after 259 characters; find gives npos without a
        // zero, and min then picks the limit.
        std::string id = value->data.substr(0, std::min(value->data.find('\0'), kMachineIdMax));
        return id;
    } catch (...) {
        return {};
    }
}

namespace {

// "<temp>/VarnholtNW-<uid>", made 0700. Its name is easy to guess, so one that is a link or not
// the user's own was put there by someone else: refused ("").
std::string PrivateTempFolder()
{
    std::error_code error;
    std::string base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty())
        base = "/tmp";
    base += "/VarnholtNW-" + std::to_string(::getuid());
    // An existing folder is no failure here; the checks below decide whether it can be used.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st { };
    // Uses lstat because stat would follow a link and report on its target.
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return base;
}

} // namespace

// Takes the configured folder first, then XDG_CACHE_HOME, HOME and the private temp folder.
// Relative paths in the two variables are ignored, as they would depend on the working directory.
// A result that is not empty ends in a slash, so callers append file names directly; an empty one
// means there is no cache.
std::string AdCacheDir()
{
    std::string dir = vnw::GetSettings().adCacheDir;
    if (dir.empty()) {
        if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
            dir = std::string(cache) + "/VarnholtNW/vhlcache";
        else if (const char* home = std::getenv("HOME"); home && *home == '/')
            dir = std::string(home) + "/.cache/VarnholtNW/vhlcache";
        else if (std::string base = PrivateTempFolder(); !base.empty())
            dir = base + "/vhlcache";
        else
            return {};
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string AdServerURL()
{
    const vnw::Settings& settings = vnw::GetSettings();
    std::string url = "http://" + settings.httpHost;
    // Port 80 is the default of http and is left out; 8080 adds ":8080". The path follows as
    // configured, with no slash put in between.
    if (settings.httpPort != 80)
        url += ":" + std::to_string(settings.httpPort);
    return url + settings.adServerPath;
}

CAdBannerList::CAdBannerList()
    : m_strAdServerURL(AdServerURL())
    , m_strCacheDir(AdCacheDir())
    , m_strFtpPassword(vnw::GetSettings().ftpAnonymousPassword)
{
    std::error_code ignored;
    if (!m_strCacheDir.empty())
        std::filesystem::create_directories(m_strCacheDir, ignored);
}

// Returns TRUE in every case, so callers learn of a failure from m_nAdCount being 0. The old
// entries are dropped even when the new list cannot be fetched.
BOOL CAdBannerList::LoadAdList()
{
    if (m_strCacheDir.empty()) { // no cache folder of our own: no list
        m_nAdCount = 0;
        m_pAds.reset();
        return TRUE;
    }
    FetchAdList();
    m_nAdCount = 0;
    m_pAds.reset();
    m_strListPath = m_strCacheDir + m_strListName;
    // Has to come after FetchAdList, since the reader keeps what it first loaded.
    CProfileReader reader(m_strListPath, adtext::kAdListSection);
    std::vector<CAdEntry> entries = ReadAdEntries(reader);
    if (!entries.empty()) {
        m_pAds = std::make_unique<CAdEntry[]>(entries.size());
        std::move(entries.begin(), entries.end(), m_pAds.get());
        m_nAdCount = static_cast<int>(entries.size());
    }
    return TRUE;
}

// Downloads the list and goes on to the list it names as its new source, until one names none.
// Each download uses the same file name, so the last list remains. m_strListSourceURL keeps the
// last address asked for, and the next call starts there.
BOOL CAdBannerList::FetchAdList()
{
    if (m_strCacheDir.empty())
        return TRUE;
    if (m_strListSourceURL.empty())
        m_strListSourceURL = m_strAdServerURL;
    const std::string listPath = m_strCacheDir + m_strListName;
    // The first download counts too: a setting of 3 allows two further lists, and anything below 1
    // still allows the first.
    const int maxFetches = std::max(1, vnw::GetSettings().adListMaxFetches);

    std::vector<std::string> fetched {m_strListSourceURL};
    BOOL ok = DownloadFile(m_strListSourceURL, m_strListName);
    while (ok) {
        // A new reader in each round, because the file has just been replaced.
        std::string next
            = CProfileReader(listPath, adtext::kNewSourceSection).GetString(adtext::kNewSourceKey, "");
        if (next.empty())
            break;
        // A list that names itself, or a ring of lists, would be fetched for ever.
        if (std::find(fetched.begin(), fetched.end(), next) != fetched.end()
            || static_cast<int>(fetched.size()) >= maxFetches)
            break;
        m_strListSourceURL = next;
        fetched.push_back(next);
        ok = DownloadFile(m_strListSourceURL, m_strListName);
    }
    // A failed download leaves the previous list under its name; what was asked for is no list.
    if (!ok)
        std::remove(listPath.c_str());
    return TRUE;
}

BOOL CAdBannerList::DownloadFile(const std::string& url, const std::string& fileName)
{
    if (m_strCacheDir.empty())
        return FALSE;
    AdDownloadRequest request {
        url, m_strCacheDir, fileName, GetServerQuery(), m_strFtpUser, m_strFtpPassword};
    // The abort flag goes in by address, so a change made during the download can be noticed. The
    // lower bound of 1 keeps a negative setting from turning into a huge unsigned interval.
    return DownloadWithRetry(
        request, &m_bAbort, static_cast<uint32_t>(std::max(1, vnw::GetSettings().adDownloadPollMs)));
}

std::string CAdBannerList::GetServerQuery() const
{
    // Works on a copy, since UrlEncode changes its argument. Encoding each value by itself keeps
    // its "&" and "=" from splitting the query: the user name "a&b" is sent as "user=a%26b".
    auto enc = [](std::string text) {
        UrlEncode(text);
        return text;
    };
    return "user=" + enc(m_strUserName) + "&gp=" + enc(m_strGameId) + "&sku=" + enc(m_strSku)
        + "&machine=" + enc(GetMachineID());
}

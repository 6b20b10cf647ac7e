/*
 * Computes values and texts for the lobby's look and message boxes without touching a window. The
 * three metrics add fixed margins to two globals, so until those are set they return the bare
 * margins. ParseColorTriple relies on StrToU32 for its numbers, and LoadStringInto reads from a
 * resource module. A box's owner, flags and error words are each decided by a separate function
 * from its arguments alone.
 */
#include "lobby/look/UiHelpers.h"

#include "session/ui/MessageBoxes.h"

#include <cstring>

int g_nUiFontHeight = 0;
int g_nPrivateTextWidth = 0;

int GetLineHeight()
{
    return g_nUiFontHeight + 6;
}
int GetChatButtonWidth()
{
    return g_nPrivateTextWidth + 10;
}
int GetCaptionHeight()
{
    return g_nUiFontHeight + 9;
}

namespace {

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoul with a 32-bit unsigned long: blanks, a sign, decimal digits; saturates at
// 4294967295 and negates modulo 2^32. With no digits, `end` is the start, as strtoul leaves it.
std::uint32_t StrToU32(const char* p, const char** end)
{
    // Kept from before the blanks and the sign, so that a text without digits, such as "  -x",
    // consumes nothing.
    const char* start = p;
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9') {
        *end = start;
        return 0;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Clamping on each round keeps the 64-bit value from wrapping however long the number is,
        // while the loop still steps past all its digits.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    *end = p;
    // Overflow wins over the sign: "-99999999999" gives 4294967295, not its negation.
    if (overflow)
        return 0xFFFFFFFFu;
    const auto v = static_cast<std::uint32_t>(value);
    // "-1" becomes 4294967295, which ParseColorTriple reduces to 255.
    return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

} // namespace

// The first part lands in the lowest byte, as in RGB(): "(255,128,0)" gives 255 + 128 * 256 =
// 33023, or 0x0080FF.
COLORREF ParseColorTriple(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    if (*p == '(')
        ++p;
    std::uint32_t part[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p == '\0')
                break;
            ++p; // the separator, whatever it is
        }
        const char* end;
        // A part without digits gives 0 and leaves the position alone, so "12,,7" reads as 12, 0,
        // 7.
        part[i] = StrToU32(p, &end) % 256;
        p = end;
    }
    return part[0] + part[1] * 256 + part[2] * 65536;
}

int LoadStringInto(HRESMODULE module, unsigned id, std::string& out, int language)
{
    const vnw::ResourceModule& m = module ? *module : vnw::OwnResources();
    const std::string* s = m.FindString(id, language);
    // An existing but empty string counts as absent too, and `out` keeps its old text.
    if (!s || s->empty())
        return 0;
    // Pack strings were already cut when indexed; this cut covers the library's own, which are
    // stored whole.
    out = s->substr(0, vnw::kMaxResourceString);
    return static_cast<int>(out.size());
}

std::unique_ptr<vnw::Palette> CreateDibPalette(const vnw::DibInfo& dib, int* colours)
{
    // Written before the early return, so the caller gets the count even when there is no palette.
    if (colours)
        *colours = static_cast<int>(dib.colours);
    if (dib.colours == 0)
        return nullptr;
    return std::make_unique<vnw::Palette>(vnw::DibPalette(dib));
}

namespace vnw {

// The first rule that fits wins. With `ex` true and no owner given, an active window is not
// considered; the choice falls to the game and lobby rules.
BoxOwner ChooseBoxOwner(bool ex, const BoxOwnerInputs& in)
{
    if (ex && in.ownerGiven)
        return BoxOwner::Given;
    if (!ex && in.activeWindow)
        return BoxOwner::Active;
    if (in.gameStartedOrRunning || !in.lobbyWindowExists)
        return BoxOwner::TopWindow;
    return BoxOwner::LobbyWindow;
}

unsigned FixBoxFlags(unsigned flags)
{
    // Only the two modal bits are removed; button and icon bits in `flags` pass through.
    return (flags & ~unsigned {MB_SYSTEMMODAL | MB_TASKMODAL}) | MB_SETFOREGROUND;
}

std::string SocketErrorText(
    int error, bool fromConnect, const std::string& supportWebPage, const std::string& supportEmail)
{
    const std::string visit = "\n\nShould you continue to experience difficulties,\n"
                              "please visit QOR.NET Support web page at\n\""
        + supportWebPage + "\"";
    const std::string details = "\nfor further details on error number " + std::to_string(error) + ".";
    // 10051 and 10065 point to the Internet provider and leave out the support page; unlisted
    // codes name the e-mail address instead.
    switch (error) {
    case 10051:
        return "Your computer is unable to reach the QOR.NET Servers.\n"
               "You may want to contact your Internet Service Provider.\n"
               "Ask for help with a WSAENETUNREACH error (10051).\n";
    case 10054:
        return "You have been disconnected from the Server.\n"
               "This may be caused by a bad connection.\n"
               "Please reestablish your connection to the Internet."
            + visit + (fromConnect ? "\n for further details on error number 10054." : details);
    case 10055:
        return "Your system was unable to perform a network operation due\n"
               "to lack of buffer space.  You may be running too many\n"
               "applications or have insufficient memory on your system."
            + visit + details;
    case 10060:
        return "Your connection to the QOR.NET Server has failed.\n"
               "This may be caused by a bad Internet connection on\n"
               "either end.  Please reestablish your connection."
            + visit + details;
    case 10061:
        return "The QOR.NET Server is currently off-line\n"
               "and should restart within 15 minutes.\n"
               "Please try again later."
            + visit + details;
    case 10065:
        return "Your computer is unable to reach the QOR.NET Servers.\n"
               "You may wish to contact your Internet Service Provider.\n"
               "Ask for help with a WSAEHOSTUNREACH error (10065).\n";
    default:
        return "There has been an error in the connection between your computer and the QOR.NET Servers.\n"
               "You may wish to terminate your Internet connection and reconnect.\n\n"
               "If you continue to have difficulties, please report error code "
            + std::to_string(error) + " to " + supportEmail + ".";
    }
}

std::string SystemErrorText(unsigned long error)
{
    if (error == 0)
        return {};
    // Zeroed, so that falling back to the buffer gives an empty text rather than stray bytes.
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    return text ? text : buffer;
}

} // namespace vnw

/*
 * Finds the service file, lays its values over the settings, and writes the text of such a file.
 * ServiceFilePath picks the path and ApplyServiceFile parses what is there, changing a field for a
 * usable value alone. ServiceFileText writes the same section and keys that ApplyServiceFile
 * reads, except AdPath.
 */
#include "platform/ServiceAddresses.h"

#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"

#include <cstdlib>

namespace vnw {

namespace {

constexpr const char* kSection = "Service";

} // namespace

std::string ServiceFilePath()
{
    // A variable that is set but empty counts as not set, here and below; the two folders must
    // also be absolute paths.
    if (const char* named = std::getenv(kServiceFileEnv); named && *named)
        return named;
    // Not ConfigFolder(): this runs while the settings it would read are being made.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/VarnholtNW/" + kServiceFileName;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.config/VarnholtNW/" + kServiceFileName;
    return {};
}

bool ApplyServiceFile(const std::string& path, Settings& settings)
{
    if (path.empty())
        return false;
    std::optional<std::string> text = ReadWholeFile(path);
    if (!text)
        return false;
    const ProfileFile file = ProfileFile::Parse(*text);
    auto take = [&](const char* key, std::string& field) {
        std::string value = file.GetString(kSection, key, "");
        if (!value.empty())
            field = value;
    };
    take("Host", settings.httpHost);
    take("AdPath", settings.adServerPath);
    take("HomePage", settings.homePage);
    if (auto port = file.Get(kSection, "Port")) {
        char* end = nullptr;
        const long value = std::strtol(port->c_str(), &end, 10);
        // The whole value must be a number: "80x" stops at the x and is refused, as are "0" and
        // "65536", and httpPort then stays as it was.
        if (!port->empty() && *end == '\0' && value >= 1 && value <= 65535)
            settings.httpPort = static_cast<uint16_t>(value);
    }
    return true;
}

std::string ServiceFileText(const std::string& host, unsigned port, const std::string& homePage)
{
    std::string text = std::string("[") + kSection + "]\nHost=" + host + "\nPort=" + std::to_string(port) + "\n";
    if (!homePage.empty())
        text += "HomePage=" + homePage + "\n";
    return text;
}

} // namespace vnw

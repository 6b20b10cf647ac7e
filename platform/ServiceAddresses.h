// The service's addresses as a user or a test sets them at run time, read once when the
// settings are first used. One file, "service.ini" in the library's folder
// ($XDG_CONFIG_HOME/VarnholtNW, else ~/.config/VarnholtNW), or the file that the environment
// variable VNW_SERVICE_FILE names, section [Service]:
//   Host      the advertising server's host, which also runs the results and global-data cgi
//             programs (Settings::httpHost)
//   Port      its HTTP port, 1 to 65535 (httpPort)
//   AdPath    the advertisement server's request path (adServerPath)
//   HomePage  the service's home page: the banner's browser page, the Home Page button (homePage)
// A key left out, empty or out of range keeps the compiled-in value.
//
// Threads: any; the settings themselves follow Settings.h's rule.
#pragma once

#include "platform/Settings.h"

#include <string>

namespace vnw {

inline constexpr const char* kServiceFileEnv = "VNW_SERVICE_FILE";
inline constexpr const char* kServiceFileName = "service.ini";

// The file named above; "" when neither the environment nor a home folder gives one.
std::string ServiceFilePath();

// Reads the file's [Service] section into settings; false when the file cannot be read (the
// settings are then unchanged).
bool ApplyServiceFile(const std::string& path, Settings& settings);

// The text of a service file that points the library at host and port.
std::string ServiceFileText(const std::string& host, unsigned port, const std::string& homePage = {});

} // namespace vnw

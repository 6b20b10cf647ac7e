/*
 * Builds the settings once, at first use, from the defaults and the service file.
 */
#include "platform/Settings.h"

#include "platform/ServiceAddresses.h"

namespace vnw {

Settings& GetSettings()
{
    static Settings s_settings = [] {
        Settings settings;
        ApplyServiceFile(ServiceFilePath(), settings);
        return settings;
    }();
    return s_settings;
}

} // namespace vnw

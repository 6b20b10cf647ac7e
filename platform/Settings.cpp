#include "platform/Settings.h"

namespace vnw {

Settings& GetSettings()
{
    static Settings s_settings;
    return s_settings;
}

} // namespace vnw

// Windows-1252 byte strings, as the service and the library speak them, meet the toolkit's
// Unicode only here. Characters that Windows-1252 cannot hold become '?'.
// Threads: any.
#pragma once

#include <string>

#include <wx/string.h>

namespace vnw {

wxString FromCp1252(const std::string& bytes);
std::string ToCp1252(const wxString& text);

} // namespace vnw

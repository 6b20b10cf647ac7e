/*
 * Hands the embedded files under xrc/ to the toolkit's XRC loader. LoadXrcResources runs
 * LoadXrcDocument on each of them once and remembers the result; the flags are plain statics
 * without a lock, so calls belong on one thread.
 */
#include "lobby/look/XrcResources.h"

#include "lobby/look/Resources.h"

#include <wx/mstream.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

bool LoadXrcDocument(const std::string& name, std::span<const std::uint8_t> bytes)
{
    wxMemoryInputStream in(bytes.data(), bytes.size());
    auto doc = std::make_unique<wxXmlDocument>();
    if (!doc->Load(in, "UTF-8") || !doc->IsOk())
        return false;
    wxXmlResource* res = wxXmlResource::Get();
    static bool s_handlers = false;
    // InitAllHandlers adds a new set of handlers at each call, so it runs once.
    if (!s_handlers) {
        res->InitAllHandlers();
        s_handlers = true;
    }
    // The resource takes the document over.
    return res->LoadDocument(doc.release(), wxString::FromUTF8(name));
}

bool LoadXrcResources()
{
    static bool s_loaded = false;
    static bool s_ok = true;
    if (s_loaded)
        return s_ok;
    // Set before the loop, so a failed load is not tried again.
    s_loaded = true;
    // The call stands left of &&, so one failed document does not keep the later ones from
    // loading.
    for (const std::string& path : vnw::EmbeddedFiles("xrc/"))
        s_ok = LoadXrcDocument(path, vnw::EmbeddedFile(path)) && s_ok;
    return s_ok;
}

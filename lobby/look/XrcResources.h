// The dialog templates and menus of resources/xrc/, compiled into the library and given to the
// toolkit's XRC loader. Controls are named by their numeric ids ("1170"), which XRC keeps as
// the ids themselves, so XRCID("1170") == 1170 and the code finds controls by the same numbers.
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Loads every compiled-in template once; true when all of them loaded.
bool LoadXrcResources();
// Loads one template document from its bytes under `name`; false when it does not parse.
bool LoadXrcDocument(const std::string& name, std::span<const std::uint8_t> bytes);

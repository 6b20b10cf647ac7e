// The status bar: the information lines of the shown tree entry and the simple text across it.
//
// Called from any thread. GetInfoItem may be called with the tree model's lock held and must
// not wait for the UI thread; the entry it returns is only compared, never used, by the caller.
#pragma once

#include "session/ui/LookColour.h"

#include <string>
#include <vector>

class CTreeItemData;

enum : int {
    STATUS_LAYOUT_ROOT = 0,
    STATUS_LAYOUT_ROOM = 1,
    STATUS_LAYOUT_GAME = 2,
    STATUS_LAYOUT_MEMBER = 3,
};

class IStatusInfo {
public:
    virtual ~IStatusInfo() = default;
    // The frame's shown entry (m_pInfoItem), or null.
    virtual const CTreeItemData* GetInfoItem() = 0;
    virtual void SetStatusInfo(int layout, const std::vector<std::string>& texts) = 0;
    // text null: back to the parts.
    virtual void SetSimpleText(const char* text, LookColour colour) = 0;
};

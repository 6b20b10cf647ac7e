// The MSG_ constants and MsgDef, which fills a registry with the 131 message types.
//
// Threads: Define writes the registry; call it before any thread reads it.
#pragma once

#include "protocol/MsgTable.h"

#include <cstdint>
#include <memory>

class FrmtCtrl;

#define VNW_MSG_CONST_X(type, name, format, slot) inline constexpr int32_t name = type;
#define VNW_MSG_CONST_N(type, name, format) inline constexpr int32_t name = type;
VNW_MESSAGE_TABLE(VNW_MSG_CONST_X, VNW_MSG_CONST_N)
#undef VNW_MSG_CONST_X
#undef VNW_MSG_CONST_N

class MsgDef {
public:
    MsgDef() = default;
    // Adds every row of the message table. False when the registry does not hold every type
    // afterwards (memory ran out); an empty format's parse result of 0 is not a failure.
    bool Define(FrmtCtrl* table) const;
};

// A new registry filled with the message table, or null when memory ran out.
std::shared_ptr<FrmtCtrl> MakeMessageTable();

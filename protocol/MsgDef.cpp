/*
 * Expands the message table into one registry Add per row, then looks up each type in g_msgRows,
 * because Add's results are dropped.
 */
#include "protocol/MsgDef.h"

#include "protocol/FrmtCtrl.h"
#include "protocol/RQString.h"

#include <new>

bool MsgDef::Define(FrmtCtrl* table) const
{
    if (!table)
        return false;
#define VNW_MSG_ADD(type, name, format, ...) table->Add(type, RQString(format));
    VNW_MESSAGE_TABLE(VNW_MSG_ADD, VNW_MSG_ADD)
#undef VNW_MSG_ADD
    for (const MsgRow& row : g_msgRows) {
        if (!table->Find(row.type))
            return false;
    }
    return true;
}

std::shared_ptr<FrmtCtrl> MakeMessageTable()
{
    // make_shared can throw too, so that failure also becomes null.
    try {
        auto table = std::make_shared<FrmtCtrl>();
        if (!MsgDef().Define(table.get()))
            return nullptr;
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

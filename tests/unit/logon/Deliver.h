// Hands a handler one message as the receive thread would: encoded with the message table,
// decoded by a codec of its own, dispatched.
#pragma once

#include "protocol/MsgCodec.h"
#include "protocol/ProcessMsg.h"
#include "session/CLobbyApp.h"

#include <gtest/gtest.h>

#include <functional>

inline int32_t Deliver(ProcessMsg& handler, int32_t type, const std::function<void(MsgCodec&)>& fill = {})
{
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    MsgCodec out(table);
    EXPECT_TRUE(out.BeginEncode(type));
    if (fill)
        fill(out);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(out.Encode(bytes, length)) << "every field of " << type << " must be set";
    MsgCodec in(table);
    EXPECT_TRUE(in.DecodeFrom(bytes, length));
    return handler.Dispatch(&in, in, in.GetBuffer());
}

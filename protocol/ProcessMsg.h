// The dispatcher base of every message handler: one virtual handler slot per message type, all
// failing (-1) by default, and Dispatch, which calls the slot of a received message's type.
// A handler class overrides the slots of the types its connection receives, under the same
// names (OnChat, OnKeepAlive, ...). Slot 0, OnBundle, unpacks a MSG_BUNDLE and dispatches each
// sub-message in order.
//
// Every slot takes the message bytes (header included) and reads its fields through
// GetCodec(), which Dispatch sets; the codec is valid only during that call. A slot never gives
// 0; types without a slot (951 to 955 and any unknown number) give 0 and call nothing.
//
// Threads: a handler belongs to one receive thread; no lock. What a subclass touches beyond
// itself is guarded by the owners of those objects.
#pragma once

#include "protocol/MsgDef.h"
#include "protocol/MsgHdr.h"
#include "protocol/MsgTable.h"

#include <cstdint>
#include <memory>

class FrmtCtrl;
class MsgCodec;

class ProcessMsg {
public:
    // The top-level bundle is depth 1; a bundle nested deeper is not unpacked.
    static constexpr int kMaxBundleDepth = 16;

    // The registry must outlive the handler; the shared form keeps it alive.
    explicit ProcessMsg(const FrmtCtrl* table);
    explicit ProcessMsg(std::shared_ptr<const FrmtCtrl> table);
    virtual ~ProcessMsg();
    ProcessMsg(const ProcessMsg&) = delete;
    ProcessMsg& operator=(const ProcessMsg&) = delete;

    // Calls the slot of header's type (not the codec's) with codec holding the decoded
    // message, and returns its result; 0 for a type without a slot.
    int32_t Dispatch(MsgCodec* codec, const MsgHdr& header, const uint8_t* msg);

#define VNW_SLOT_DECL_X(type, name, format, slot) virtual int32_t On##slot(const uint8_t* msg);
#define VNW_SLOT_DECL_N(type, name, format)
    VNW_MESSAGE_TABLE(VNW_SLOT_DECL_X, VNW_SLOT_DECL_N)
#undef VNW_SLOT_DECL_X
#undef VNW_SLOT_DECL_N
#define VNW_SLOT_DECL_SPARE(n) virtual int32_t OnSlot##n(const uint8_t* msg);
    VNW_SPARE_SLOTS(VNW_SLOT_DECL_SPARE)
#undef VNW_SLOT_DECL_SPARE

    const FrmtCtrl* GetMsgTable() const
    {
        return m_pMsgTable;
    }

protected:
    // The codec of the message being dispatched; null outside Dispatch. Never keep it.
    MsgCodec* GetCodec() const
    {
        return m_pCodec;
    }

    const FrmtCtrl* m_pMsgTable;
    std::shared_ptr<const FrmtCtrl> m_keepTable;
    MsgCodec* m_pCodec;

private:
    int32_t UnpackBundle(const uint8_t* msg);

    int m_nBundleDepth; // bundles being unpacked right now, on this handler's one thread
};

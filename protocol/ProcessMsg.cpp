#include "protocol/ProcessMsg.h"

#include "protocol/MsgCodec.h"
#include "protocol/MsgList.h"

ProcessMsg::ProcessMsg(const FrmtCtrl* table)
    : m_pMsgTable(table)
    , m_pCodec(nullptr)
    , m_nBundleDepth(0)
{
}

ProcessMsg::ProcessMsg(std::shared_ptr<const FrmtCtrl> table)
    : m_pMsgTable(table.get())
    , m_keepTable(std::move(table))
    , m_pCodec(nullptr)
    , m_nBundleDepth(0)
{
}

ProcessMsg::~ProcessMsg() = default;

int32_t ProcessMsg::Dispatch(MsgCodec* codec, const MsgHdr& header, const uint8_t* msg)
{
    m_pCodec = codec;
    switch (static_cast<int32_t>(header.m_nType)) {
#define VNW_DISPATCH_X(type, name, format, slot)                                                             \
    case type:                                                                                               \
        return On##slot(msg);
#define VNW_DISPATCH_N(type, name, format)
        VNW_MESSAGE_TABLE(VNW_DISPATCH_X, VNW_DISPATCH_N)
#undef VNW_DISPATCH_X
#undef VNW_DISPATCH_N
    default:
        return 0;
    }
}

// Every base slot fails; only the bundle slot does work of its own.
#define VNW_SLOT_BODY_X(type, name, format, slot)                                                            \
    int32_t ProcessMsg::On##slot(const uint8_t* msg)                                                         \
    {                                                                                                        \
        return type == MSG_BUNDLE ? UnpackBundle(msg) : -1;                                                  \
    }
#define VNW_SLOT_BODY_N(type, name, format)
VNW_MESSAGE_TABLE(VNW_SLOT_BODY_X, VNW_SLOT_BODY_N)
#undef VNW_SLOT_BODY_X
#undef VNW_SLOT_BODY_N

#define VNW_SLOT_BODY_SPARE(n)                                                                               \
    int32_t ProcessMsg::OnSlot##n(const uint8_t*)                                                            \
    {                                                                                                        \
        return -1;                                                                                           \
    }
VNW_SPARE_SLOTS(VNW_SLOT_BODY_SPARE)
#undef VNW_SLOT_BODY_SPARE

int32_t ProcessMsg::UnpackBundle(const uint8_t* msg)
{
    // Sub-messages are decoded into the codec the bundle arrived in, as the receive loop expects.
    MsgCodec* codec = m_pCodec;
    if (!msg || !codec || m_nBundleDepth >= kMaxBundleDepth)
        return -1;
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d)
            : depth(d)
        {
            ++depth;
        }
        ~DepthGuard() { --depth; }
    } guard(m_nBundleDepth);

    MsgList list = m_keepTable ? MsgList(m_keepTable) : MsgList(m_pMsgTable);
    // msg is usually the codec's own buffer, whose size bounds the bundle.
    std::size_t held = msg == codec->GetBuffer() ? codec->GetBufferSize() : SIZE_MAX;
    if (!list.Load(msg, held))
        return -1;
    // From here msg may be dead: the first sub-message's decode frees the buffer it was in.
    int32_t result = -1;
    for (const uint8_t* sub = list.First(); sub; sub = list.Next()) {
        // A sub-message the codec refuses is skipped; its length is known and in bounds.
        if (!codec->DecodeFrom(sub, list.GetCurrentLength()))
            continue;
        MsgHdr header;
        header.FromNet(sub);
        result = Dispatch(codec, header, codec->GetBuffer());
    }
    m_pCodec = codec;
    return result;
}

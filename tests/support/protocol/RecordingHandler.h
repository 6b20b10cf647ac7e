// A handler that overrides every slot of ProcessMsg (generated from the message table) and
// records each call in order: the slot's type and name, and the first text and integer of the
// decoded message. Bundles are recorded and then unpacked by the base class. Each slot returns
// the type number unless SetResult gave it another value.
//
// Threads: one thread at a time, like any handler.
#pragma once

#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/ProcessMsg.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vnw::test {

struct DispatchRecord {
    int32_t type; // the slot's own type (0 for a spare slot)
    std::string slot; // "OnChat"
    int32_t codecType; // the type the codec held during the call
    std::optional<std::string> text0; // the message's "%s" index 0, when it has one
    std::optional<int32_t> int0; // the message's "%i" index 0, when it has one
    std::optional<int32_t> blockSize0; // the length of "%b" index 0, when it has one
};

class RecordingHandler : public ProcessMsg {
public:
    explicit RecordingHandler(std::shared_ptr<const FrmtCtrl> table)
        : ProcessMsg(std::move(table))
    {
    }
    explicit RecordingHandler(const FrmtCtrl* table)
        : ProcessMsg(table)
    {
    }

#define VNW_RECORD_X(type, name, format, slot)                                                               \
    int32_t On##slot(const uint8_t* msg) override                                                            \
    {                                                                                                        \
        Record(type, "On" #slot);                                                                            \
        return type == MSG_BUNDLE ? ProcessMsg::On##slot(msg) : ResultFor(type);                             \
    }
#define VNW_RECORD_N(type, name, format)
    VNW_MESSAGE_TABLE(VNW_RECORD_X, VNW_RECORD_N)
#undef VNW_RECORD_X
#undef VNW_RECORD_N
#define VNW_RECORD_SPARE(n)                                                                                  \
    int32_t OnSlot##n(const uint8_t*) override                                                               \
    {                                                                                                        \
        Record(0, "OnSlot" #n);                                                                              \
        return -1;                                                                                           \
    }
    VNW_SPARE_SLOTS(VNW_RECORD_SPARE)
#undef VNW_RECORD_SPARE

    void SetResult(int32_t type, int32_t result)
    {
        m_results[type] = result;
    }
    const std::vector<DispatchRecord>& Records() const
    {
        return m_records;
    }
    // The types of the calls in order, bundles included.
    std::vector<int32_t> Types() const;
    void Clear()
    {
        m_records.clear();
    }

private:
    void Record(int32_t type, const char* slot);
    int32_t ResultFor(int32_t type) const;

    std::vector<DispatchRecord> m_records;
    std::map<int32_t, int32_t> m_results;
};

// Decodes bytes (one whole message) with codec and dispatches it to handler, as a receive loop
// does. Empty when the codec refuses the message.
std::optional<int32_t> DecodeAndDispatch(
    ProcessMsg& handler, MsgCodec& codec, const std::vector<uint8_t>& bytes);

// One message table for the whole test process.
std::shared_ptr<const FrmtCtrl> TestMessageTable();

} // namespace vnw::test

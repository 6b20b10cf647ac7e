/*
 * Feeds wire bytes through a codec into a handler and notes what reached which slot.
 * DecodeAndDispatch decodes first and then dispatches; the slot overrides call Record, which reads
 * the codec still holding that message. Records are appended in call order, so a bundle's own
 * record comes before those of the messages unpacked from it.
 */
#include "tests/support/protocol/RecordingHandler.h"

#include "protocol/RQString.h"

#include <cstdlib>

namespace vnw::test {

void RecordingHandler::Record(int32_t type, const char* slot)
{
    DispatchRecord record {type, slot, 0, std::nullopt, std::nullopt, std::nullopt};
    if (const MsgCodec* codec = GetCodec()) {
        record.codecType = static_cast<int32_t>(codec->m_nType);
        RQString text;
        if (codec->GetFieldS(0, text))
            record.text0 = std::string(text.GetText(), static_cast<std::size_t>(text.GetLength()));
        // Shared by both reads below; a record field stays empty when its getter returns false.
        int32_t value = 0;
        if (codec->GetFieldI(0, value))
            record.int0 = value;
        if (codec->GetFieldBLength(0, value))
            record.blockSize0 = value;
    }
    m_records.push_back(std::move(record));
}

int32_t RecordingHandler::ResultFor(int32_t type) const
{
    auto it = m_results.find(type);
    return it == m_results.end() ? type : it->second;
}

std::vector<int32_t> RecordingHandler::Types() const
{
    std::vector<int32_t> types;
    for (const DispatchRecord& record : m_records)
        types.push_back(record.type);
    return types;
}

std::optional<int32_t> DecodeAndDispatch(
    ProcessMsg& handler, MsgCodec& codec, const std::vector<uint8_t>& bytes)
{
    // Must come first: FromNet gets no length, so bytes too short for a header have to be refused
    // here.
    if (!codec.DecodeFrom(bytes.data(), bytes.size()))
        return std::nullopt;
    MsgHdr header;
    header.FromNet(bytes.data());
    return handler.Dispatch(&codec, header, codec.GetBuffer());
}

std::shared_ptr<const FrmtCtrl> TestMessageTable()
{
    static const std::shared_ptr<const FrmtCtrl> table = [] {
        std::shared_ptr<const FrmtCtrl> made = MakeMessageTable();
        if (!made)
            std::abort();
        return made;
    }();
    return table;
}

} // namespace vnw::test

// Dispatch of arbitrary input into the recording handler: the first byte picks whether the rest
// is one whole message or the block of a bundle.
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/ProcessMsg.h"
#include "tests/support/protocol/RecordingHandler.h"
#include "tests/support/protocol/WireBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::shared_ptr<const FrmtCtrl> table = vnw::test::TestMessageTable();
    if (size < 1)
        return 0;
    std::vector<uint8_t> rest(data + 1, data + size);
    std::vector<uint8_t> wire = (data[0] & 1) ? vnw::test::BundleOfBlock(rest) : rest;

    vnw::test::RecordingHandler handler(table);
    MsgCodec codec(table);
    std::optional<int32_t> result = vnw::test::DecodeAndDispatch(handler, codec, wire);
    if (result && handler.Records().empty() && *result != 0)
        std::abort(); // only a type without a slot gives a result without a call
    // Every call but the first needs a sub-message of at least 12 bytes of its own.
    if (handler.Records().size() > 1 + wire.size() / 12)
        std::abort();
    return 0;
}

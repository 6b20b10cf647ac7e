// Whole-message decode on the message table, then every getter and a re-encode.
#include "fuzz/FuzzCodec.h"
#include "protocol/MsgDef.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    MsgCodec codec(table);
    if (codec.DecodeFrom(data, size)) {
        vnw::fuzz::ReadEveryField(codec);
        vnw::fuzz::CheckReEncode(codec, table.get(), data);
    }
    // A codec reused after a refusal starts clean.
    codec.BeginEncode(MSG_KEEP_ALIVE);
    uint8_t* out = nullptr;
    uint32_t length = 0;
    vnw::fuzz::Check(codec.Encode(out, length) == 1 && length == 12);
    return 0;
}

// Format parsing: the first line is a format text, the rest a message body decoded under it.
#include "fuzz/FuzzCodec.h"
#include "protocol/Format.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgHdr.h"
#include "protocol/RQString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Splits the input at its first newline, checks the parsed format's own bookkeeping, then
// registers the same text in a table as type 5. The bytes after the newline become the body of a
// type 5 message for the shared codec checks; without a newline only the parsing and the table are
// tested.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size));
    std::size_t textLength = newline ? static_cast<std::size_t>(newline - begin) : size;
    std::string text(begin, textLength);
    text = text.c_str(); // a format text ends at its first zero byte

    Format format;
    int result = format.Parse(text.c_str());
    using vnw::fuzz::Check;
    Check(result == 0 || result == 1);
    int fields = format.GetFieldCount();
    // A text of 5 characters may give at most (5 + 1) / 3 + 1 = 3 fields.
    Check(fields >= 0 && static_cast<std::size_t>(fields) <= (text.size() + 1) / 3 + 1);
    int perType[kFieldTypeCount] = {};
    for (int i = 0; i < fields; ++i) {
        int code = format.GetType(i);
        // The range check comes first because code then indexes perType.
        Check(code >= 0 && code < kFieldTypeCount);
        // Fields of types D, S, D must have the indexes 0, 0, 1.
        Check(format.GetIndex(i) == perType[code]);
        ++perType[code];
    }
    for (int code = 0; code < kFieldTypeCount; ++code)
        Check(format.GetTypeCount(code) == perType[code]);
    if (text.empty())
        Check(result == 0 && fields == 0);

    FrmtCtrl table;
    // The first Add must succeed even for a text that doesn't parse; the repeat must return the
    // parse result, and the count stays 1.
    Check(table.Add(5, RQString(text.c_str())) != 0);
    Check(table.Add(5, RQString(text.c_str())) == result || text.size() > RQString::kMaxLength);
    Check(table.GetCount() == 1);

    if (!newline)
        return 0;
    std::vector<uint8_t> message(MsgHdr::kSize);
    // Uses textLength, not text.size(), which is smaller when a zero byte cut the text short.
    message.insert(message.end(), data + textLength + 1, data + size);
    MsgHdr header;
    header.m_nLength = static_cast<uint32_t>(message.size());
    header.m_nType = 5;
    header.ToNet(message.data());
    MsgCodec codec(&table);
    if (codec.DecodeFrom(message.data(), message.size())) {
        vnw::fuzz::ReadEveryField(codec);
        vnw::fuzz::CheckReEncode(codec, &table, message.data());
    }
    return 0;
}

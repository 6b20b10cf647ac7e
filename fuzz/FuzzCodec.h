// Shared by the codec's fuzz targets: read every field through every getter, and re-encode a
// decoded message to check that the codec writes back exactly the bytes it read.
#pragma once

#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/RQString.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vnw::fuzz {

// Check ends the process on a false condition, which is how a fuzz run learns of a broken rule.
// ReadEveryField compares each getter's result with the index range, and CheckReEncode carries the
// values through getters and setters into a second codec and compares the bytes. Both expect a
// codec whose last decode succeeded.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Calls each getter from index -1 to one past the count of its type.
inline void ReadEveryField(const MsgCodec& codec)
{
    // Volatile makes each addition an access the compiler must keep, so the reads of the values
    // can't be optimised away.
    volatile long long sink = 0;
    for (int code = 0; code < kFieldTypeCount; ++code) {
        int count = codec.GetCount(code);
        // With a count of 2 the indexes are -1, 0, 1, 2 and the results must be 0, 1, 1, 0. A type
        // with no fields still gets two calls, both of which must return 0.
        for (int i = -1; i <= count; ++i) {
            bool inRange = i >= 0 && i < count;
            int16_t d = 0;
            int32_t n = 0;
            float f = 0;
            double lf = 0;
            uint8_t c = 0;
            int got = 0;
            switch (code) {
            case FIELD_D:
                got = codec.GetFieldD(i, d);
                sink = sink + d;
                break;
            case FIELD_L:
                got = codec.GetFieldL(i, d);
                sink = sink + d;
                break;
            case FIELD_I:
                got = codec.GetFieldI(i, n);
                sink = sink + n;
                break;
            case FIELD_T:
                got = codec.GetFieldT(i, n);
                sink = sink + n;
                break;
            case FIELD_F:
                got = codec.GetFieldF(i, f);
                // Comparing the value with itself adds 0 for NaN and 1 otherwise. Casting the
                // float itself would be undefined for NaN or for values too large for the integer.
                sink = sink + static_cast<long long>(f == f);
                break;
            case FIELD_LF:
                got = codec.GetFieldLF(i, lf);
                sink = sink + static_cast<long long>(lf == lf);
                break;
            case FIELD_C:
                got = codec.GetFieldC(i, c);
                sink = sink + c;
                break;
            case FIELD_S: {
                int32_t length = -1;
                got = codec.GetFieldSLength(i, length);
                if (got) {
                    // The limit passed to GetFieldS leaves out the closing zero, so the buffer has
                    // one byte more.
                    std::vector<char> whole(static_cast<std::size_t>(length) + 1);
                    Check(codec.GetFieldS(i, whole.data(), length) == 1);
                    // This fails if the text holds a zero byte before its reported length.
                    Check(std::strlen(whole.data()) == static_cast<std::size_t>(length));
                    char cut[4];
                    // Three characters and the zero fill the buffer: length 3 must give 1, length
                    // 4 must give 0.
                    Check(codec.GetFieldS(i, cut, 3) == (length <= 3 ? 1 : 0));
                    RQString text;
                    Check(codec.GetFieldS(i, text) == (length <= RQString::kMaxLength ? 1 : 0));
                }
                break;
            }
            case FIELD_B: {
                int32_t length = -1;
                got = codec.GetFieldBLength(i, length);
                if (got) {
                    // The extra byte keeps data() pointing at real storage when the block is
                    // empty. Blocks have no closing zero, so below the limit 2 is the whole
                    // buffer.
                    std::vector<uint8_t> whole(static_cast<std::size_t>(length) + 1);
                    Check(codec.GetFieldB(i, whole.data(), length) == 1);
                    uint8_t cut[2];
                    Check(codec.GetFieldB(i, cut, 2) == (length <= 2 ? 1 : 0));
                }
                break;
            }
            }
            Check(got == (inRange ? 1 : 0));
        }
    }
}

// After a successful decode of bytes: encode the same values again; the result must equal the
// received message up to its fields' end (a message may carry bytes after its fields), with
// the flags this library sends. Formats with "%lf" or "%t" fields have no setters; skipped.
inline void CheckReEncode(const MsgCodec& decoded, const FrmtCtrl* table, const uint8_t* bytes)
{
    const Format* format = decoded.GetFormat();
    if (!format || format->GetTypeCount(FIELD_LF) || format->GetTypeCount(FIELD_T))
        return;
    MsgCodec out(table);
    Check(out.BeginEncode(static_cast<int32_t>(decoded.m_nType)) == 1);
    // Values are copied type by type, not in message order. Each index counts within its own type,
    // so the codec has to put every value back in its place.
    for (int i = 0; i < decoded.GetCount(FIELD_D); ++i) {
        int16_t v = 0;
        decoded.GetFieldD(i, v);
        out.SetFieldD(i, v);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_L); ++i) {
        int16_t v = 0;
        decoded.GetFieldL(i, v);
        out.SetFieldL(i, v);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_I); ++i) {
        int32_t v = 0;
        decoded.GetFieldI(i, v);
        out.SetFieldI(i, v);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_F); ++i) {
        float v = 0;
        decoded.GetFieldF(i, v);
        out.SetFieldF(i, v);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_C); ++i) {
        uint8_t v = 0;
        decoded.GetFieldC(i, v);
        out.SetFieldC(i, v);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_S); ++i) {
        int32_t length = 0;
        decoded.GetFieldSLength(i, length);
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        decoded.GetFieldS(i, text.data(), length);
        // SetFieldS gets no length and depends on the closing zero that GetFieldS wrote.
        Check(out.SetFieldS(i, text.data()) == 1);
    }
    for (int i = 0; i < decoded.GetCount(FIELD_B); ++i) {
        int32_t length = 0;
        decoded.GetFieldBLength(i, length);
        std::vector<uint8_t> block(static_cast<std::size_t>(length) + 1);
        decoded.GetFieldB(i, block.data(), length);
        Check(out.SetFieldB(i, block.data(), length) == 1);
    }
    uint8_t* encoded = nullptr;
    uint32_t length = 0;
    Check(out.Encode(encoded, length) == 1);
    // This must come before the last comparison, which reads that many bytes of the received
    // message. Trailing bytes make the new length smaller, which is also why bytes 0 to 3 are not
    // compared.
    Check(length <= decoded.m_nLength);
    Check(std::memcmp(encoded + 4, bytes + 4, 4) == 0);
    // Compared with a constant, because the received flags may differ from it.
    Check(std::memcmp(encoded + 8, "\x01\x00\x00\x00", 4) == 0);
    // A message without fields has length 12, so nothing is left to compare here.
    Check(std::memcmp(encoded + 12, bytes + 12, length - 12) == 0);
}

} // namespace vnw::fuzz

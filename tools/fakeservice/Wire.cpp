/*
 * Turns lists of typed fields into protocol messages and received bytes back into a Message whose
 * values can be checked one by one. Encode and Decode both go through a MsgCodec over one shared
 * message table, so the table decides which fields a type has. Encode yields a bare message, and
 * Frame puts the length prefix of the TCP stream before it. MalformedFrame builds on both and then
 * spoils a chosen part, to show how a receiver treats bad input.
 */
#include "tools/fakeservice/Wire.h"

#include "protocol/ByteOrder.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"

#include <algorithm>
#include <stdexcept>

namespace fakeservice {

namespace {

// Indexed by field type code, so the order here must follow the FIELD_ values.
const char* const kTypeNames[kFieldTypeCount] = {"%d", "%i", "%f", "%lf", "%l", "%t", "%c", "%s", "%b"};

// Keeps printable ASCII and writes other bytes as \x and two hex digits: a newline becomes \x0a.
// The backslash is escaped too (\x5c), so an escape cannot be mistaken for text. Reading the bytes
// as unsigned char keeps the hex index in range for 0x80 and above.
std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char ch : bytes) {
        if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// Widens a value from any of the integer lists to 64 bits so that Has can compare them in one
// place. Returns false and leaves out untouched when the index is outside the list.
template<class T> bool IntegerAt(const std::vector<T>& values, const Field& field, int64_t& out)
{
    if (field.index < 0 || static_cast<std::size_t>(field.index) >= values.size())
        return false;
    out = values[field.index];
    return true;
}

} // namespace

// Gives the form used in error texts, such as %i[0]=5 or %s[1]="hi". Reals print with six
// decimals, so two unequal values may look the same; blocks show only their size.
std::string Field::Describe() const
{
    std::string text = std::string(type >= 0 && type < kFieldTypeCount ? kTypeNames[type] : "%?") + "["
        + std::to_string(index) + "]=";
    switch (type) {
    case FIELD_F:
    case FIELD_LF:
        return text + std::to_string(real);
    case FIELD_S:
        return text + "\"" + Printable(bytes) + "\"";
    case FIELD_B:
        return text + "<" + std::to_string(bytes.size()) + " bytes>";
    default:
        return text + std::to_string(integer);
    }
}

// Compares one expected field with the decoded value of the same type and index. On a mismatch it
// fills why, if given, with the wanted field and what was found; on success why is left as it was.
// Integer types fall through to the shared check at the end, while reals, texts and blocks return
// from their own case.
bool Message::Has(const Field& field, std::string* why) const
{
    auto fail = [&](const std::string& what) {
        if (why)
            *why = "type " + std::to_string(type) + ": want " + field.Describe() + ", " + what;
        return false;
    };
    if (!decoded)
        return fail("message not decoded");
    int64_t integer = 0;
    bool present = false;
    switch (field.type) {
    case FIELD_D:
        present = IntegerAt(d, field, integer);
        break;
    case FIELD_I:
        present = IntegerAt(i, field, integer);
        break;
    case FIELD_L:
        present = IntegerAt(l, field, integer);
        break;
    case FIELD_T:
        present = IntegerAt(t, field, integer);
        break;
    case FIELD_C:
        present = IntegerAt(c, field, integer);
        break;
    case FIELD_F:
    case FIELD_LF: {
        const bool isF = field.type == FIELD_F;
        std::size_t count = isF ? f.size() : lf.size();
        if (field.index < 0 || static_cast<std::size_t>(field.index) >= count)
            return fail("no such field");
        double value = isF ? f[field.index] : lf[field.index];
        // An %f value was narrowed to float on its way, so both sides are compared as float: 0.1
        // as a double would not equal the received 0.1f. An %lf value must match exactly.
        if (isF ? static_cast<float>(field.real) != static_cast<float>(value) : field.real != value)
            return fail("got " + std::to_string(value));
        return true;
    }
    case FIELD_S:
    case FIELD_B: {
        const auto& values = field.type == FIELD_S ? s : b;
        if (field.index < 0 || static_cast<std::size_t>(field.index) >= values.size())
            return fail("no such field");
        const std::string& got = values[field.index];
        if (got != field.bytes) {
            return fail(field.type == FIELD_S ? "got \"" + Printable(got) + "\""
                                              : "got <" + std::to_string(got.size()) + " bytes>");
        }
        return true;
    }
    }
    if (!present)
        return fail("no such field");
    if (integer != field.integer)
        return fail("got " + std::to_string(integer));
    return true;
}

std::shared_ptr<const FrmtCtrl> MessageTable()
{
    // Made once, on the first call, and safely so when several threads arrive together. A null
    // result is kept as well, so each later call throws again without another attempt.
    static const std::shared_ptr<const FrmtCtrl> table = MakeMessageTable();
    if (!table)
        throw std::runtime_error("message table could not be made");
    return table;
}

// Builds a complete message with its header but without the frame prefix. Fields may come in any
// order, and those left out are sent as zero values. An unknown type, a field the format lacks or
// a value the codec refuses throws std::invalid_argument. Integers are narrowed without a range
// check: 70000 given for a %d goes out as 4464.
Bytes Encode(int32_t type, const std::vector<Field>& fields, uint32_t flags)
{
    MsgCodec codec(MessageTable());
    if (!codec.BeginEncode(type))
        throw std::invalid_argument("no message type " + std::to_string(type));
    const Format* format = codec.GetFormat();

    // Every field of the format once: the given value, else a zero value.
    std::vector<std::vector<const Field*>> given(kFieldTypeCount);
    // An index counts within its own type: a format with two %s and one %i gets two slots under
    // FIELD_S and one under FIELD_I.
    for (int code = 0; code < kFieldTypeCount; ++code)
        given[code].assign(format->GetTypeCount(code), nullptr);
    for (const Field& field : fields) {
        if (field.type < 0 || field.type >= kFieldTypeCount || field.index < 0
            || field.index >= static_cast<int>(given[field.type].size()))
            throw std::invalid_argument("type " + std::to_string(type) + " has no field " + field.Describe());
        // Points into the caller's list, which outlives this call; if a field is given twice, the
        // later one wins.
        given[field.type][field.index] = &field;
    }
    for (int code = 0; code < kFieldTypeCount; ++code) {
        for (int index = 0; index < static_cast<int>(given[code].size()); ++index) {
            const Field zero = Field::Zero(static_cast<FieldType>(code), index);
            const Field& v = given[code][index] ? *given[code][index] : zero;
            int16_t ok = 0;
            switch (code) {
            case FIELD_D:
                ok = codec.SetFieldD(index, static_cast<int16_t>(v.integer));
                break;
            case FIELD_I:
                ok = codec.SetFieldI(index, static_cast<int32_t>(v.integer));
                break;
            case FIELD_F:
                ok = codec.SetFieldF(index, static_cast<float>(v.real));
                break;
            case FIELD_L:
                ok = codec.SetFieldL(index, static_cast<int16_t>(v.integer));
                break;
            case FIELD_C:
                ok = codec.SetFieldC(index, static_cast<uint8_t>(v.integer));
                break;
            case FIELD_S:
                // Passed without a length, unlike a block, so a text ends at its first zero byte.
                ok = codec.SetFieldS(index, v.bytes.c_str());
                break;
            case FIELD_B:
                ok = codec.SetFieldB(index, v.bytes.data(), static_cast<int32_t>(v.bytes.size()));
                break;
            // With ok still 0, a format holding such a field throws below even when the caller
            // gave no value for it.
            default:
                // No message of the protocol carries these; the codec cannot write them.
                break;
            }
            if (!ok)
                throw std::invalid_argument(
                    "cannot set " + v.Describe() + " of type " + std::to_string(type));
        }
    }
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!codec.Encode(buffer, length))
        throw std::invalid_argument("type " + std::to_string(type) + " does not encode");
    Bytes out(buffer, buffer + length);
    // The flags are the third 32-bit word of the header, after length and type, and are written
    // over the encoded bytes.
    vnw::StoreBE32(out.data() + 8, flags);
    return out;
}

// Prepends the message size as four big-endian bytes that do not count themselves: 12 bytes become
// 16, beginning 00 00 00 0c.
Bytes Frame(const Bytes& message)
{
    Bytes out(4 + message.size());
    vnw::StoreBE32(out.data(), static_cast<uint32_t>(message.size()));
    std::copy(message.begin(), message.end(), out.begin() + 4);
    return out;
}

// Does not reject bad input by throwing, but returns as much as could be read. Below the header
// size only raw is filled; if the codec refuses the body, the header values are there too, but the
// field lists stay empty and decoded stays false.
Message Decode(const uint8_t* data, std::size_t size)
{
    Message m;
    m.raw.assign(data, data + size);
    if (size < MsgHdr::kSize)
        return m;
    MsgHdr header;
    header.FromNet(data);
    m.length = header.m_nLength;
    m.type = static_cast<int32_t>(header.m_nType);
    m.flags = header.m_nFlags;

    MsgCodec codec(MessageTable());
    if (!codec.DecodeFrom(data, size))
        return m;
    auto count = [&](int code) { return codec.GetCount(code); };
    for (int n = 0; n < count(FIELD_D); ++n)
        codec.GetFieldD(n, m.d.emplace_back());
    for (int n = 0; n < count(FIELD_I); ++n)
        codec.GetFieldI(n, m.i.emplace_back());
    for (int n = 0; n < count(FIELD_F); ++n)
        codec.GetFieldF(n, m.f.emplace_back());
    for (int n = 0; n < count(FIELD_LF); ++n)
        codec.GetFieldLF(n, m.lf.emplace_back());
    for (int n = 0; n < count(FIELD_L); ++n)
        codec.GetFieldL(n, m.l.emplace_back());
    for (int n = 0; n < count(FIELD_T); ++n)
        codec.GetFieldT(n, m.t.emplace_back());
    for (int n = 0; n < count(FIELD_C); ++n)
        codec.GetFieldC(n, m.c.emplace_back());
    for (int n = 0; n < count(FIELD_S); ++n) {
        int32_t length = 0;
        codec.GetFieldSLength(n, length);
        // One byte more than the text is provided and then cut off again: a length of 3 uses a
        // buffer of 4 and leaves 3.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        codec.GetFieldS(n, text.data(), length);
        text.resize(static_cast<std::size_t>(length));
        m.s.push_back(std::move(text));
    }
    for (int n = 0; n < count(FIELD_B); ++n) {
        int32_t length = 0;
        codec.GetFieldBLength(n, length);
        std::string block(static_cast<std::size_t>(length), '\0');
        codec.GetFieldB(n, block.data(), length);
        m.b.push_back(std::move(block));
    }
    m.decoded = true;
    return m;
}

// Except for FrameTooLong, the damage lies inside the message and Frame adds a correct prefix, so
// the receiver gets a whole frame and meets the fault only when it parses the content.
Bytes MalformedFrame(Malformed kind)
{
    // Each starts from a well-formed keep-alive (header only) or game message and breaks one thing.
    Bytes message = Encode(MSG_KEEP_ALIVE);
    switch (kind) {
    case Malformed::FrameTooLong: {
        // Assembled by hand because Frame would write the true size; the prefix announces 70000
        // bytes and only the keep-alive follows.
        Bytes out(4);
        vnw::StoreBE32(out.data(), 70000);
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }
    case Malformed::HeaderTooShort:
        // A length of 8 ends before the flags word, so it cannot cover even the header.
        vnw::StoreBE32(message.data(), 8);
        break;
    case Malformed::HeaderLongerThanFrame:
        vnw::StoreBE32(message.data(), 40);
        break;
    case Malformed::UnknownType:
        vnw::StoreBE32(message.data() + 4, 9999);
        break;
    case Malformed::TypeZero:
        vnw::StoreBE32(message.data() + 4, 0);
        break;
    case Malformed::BadFlags:
        vnw::StoreBE32(message.data() + 8, 0x02000000);
        break;
    case Malformed::FieldPastEnd:
        // A game message whose block claims 100 bytes and holds 4.
        message = Encode(MSG_GAME_MESSAGE, {Field::B(0, std::string("abcd"))});
        // The block's own length word follows the flags at offset 12; the header length stays
        // correct, so only the field overruns.
        vnw::StoreBE32(message.data() + 12, 100);
        break;
    }
    return Frame(message);
}

} // namespace fakeservice

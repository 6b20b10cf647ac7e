// Messages as the local service sees them: built from a few field values with the protocol's
// codec, decoded into plain vectors for tests to read, framed for TCP, and broken on purpose.
//
// Threads: pure functions over the one message table, which is read-only once made.
#pragma once

#include "protocol/Format.h"
#include "protocol/MsgHdr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FrmtCtrl;

namespace fakeservice {

using Bytes = std::vector<uint8_t>;

// One field value, addressed as the codec addresses it: by field type and by its index among
// the message's fields of that type ("the second %s" is S index 1).
struct Field {
    FieldType type;
    int index;
    int64_t integer = 0; // %d %i %l %t %c
    double real = 0; // %f %lf
    std::string bytes; // %s (without its zero byte) and %b

    static Field D(int index, int16_t value) { return Make(FIELD_D, index, value, 0, {}); }
    static Field I(int index, int32_t value) { return Make(FIELD_I, index, value, 0, {}); }
    static Field F(int index, float value) { return Make(FIELD_F, index, 0, value, {}); }
    static Field L(int index, int16_t value) { return Make(FIELD_L, index, value, 0, {}); }
    static Field C(int index, uint8_t value) { return Make(FIELD_C, index, value, 0, {}); }
    static Field S(int index, std::string text) { return Make(FIELD_S, index, 0, 0, std::move(text)); }
    static Field B(int index, std::string data) { return Make(FIELD_B, index, 0, 0, std::move(data)); }
    static Field B(int index, const Bytes& data) { return B(index, std::string(data.begin(), data.end())); }
    // The zero value of a field: 0, "" or an empty block.
    static Field Zero(FieldType type, int index) { return Make(type, index, 0, 0, {}); }

    std::string Describe() const;

private:
    static Field Make(FieldType type, int index, int64_t integer, double real, std::string bytes)
    {
        Field field {type, index, integer, real, std::move(bytes)};
        return field;
    }
};

// One message received: its header, its values by type (when the codec accepted it) and its
// bytes as they came.
struct Message {
    uint32_t length = 0;
    int32_t type = 0;
    uint32_t flags = 0;
    bool decoded = false; // false: bytes the codec refused, or fewer than a header
    std::vector<int16_t> d, l;
    std::vector<int32_t> i, t;
    std::vector<float> f;
    std::vector<double> lf;
    std::vector<uint8_t> c;
    std::vector<std::string> s, b;
    Bytes raw; // the whole message, header included
    int connection = 0; // which accepted client sent it, from 0

    // True when the message holds that value; otherwise why, in *why when given.
    bool Has(const Field& field, std::string* why = nullptr) const;
};

// The protocol's message table, made once for the process.
std::shared_ptr<const FrmtCtrl> MessageTable();

// The message's bytes (header included). Fields not given are 0, "" or an empty block, so a
// test names only the values that matter. Throws std::invalid_argument for a type the table
// lacks or a field the format does not have.
Bytes Encode(int32_t type, const std::vector<Field>& fields = {}, uint32_t flags = MsgHdr::kFlags);

// A TCP frame: the message's length as 4 bytes big-endian, then the message.
Bytes Frame(const Bytes& message);

// Decodes one message; a refused one comes back with decoded false and its header read when
// there were 12 bytes.
Message Decode(const uint8_t* data, std::size_t size);

// Frames that a client must refuse, each broken in one way.
enum class Malformed {
    FrameTooLong, // frame length word above 65535
    HeaderTooShort, // header length below 12
    HeaderLongerThanFrame, // header length past the frame's bytes
    UnknownType, // a type the table lacks
    TypeZero, // type below 1
    BadFlags, // flags whose top byte is neither 0x01 nor 0x09
    FieldPastEnd, // a block whose length reaches past the message
};
Bytes MalformedFrame(Malformed kind);

} // namespace fakeservice

// One message being built or read: the header plus the typed field values of its format, set
// and read by per-type index (the n-th "%s" of a message is S index n, whatever its position).
//
// Sender:   BeginEncode(type); one Set per field of the format; Encode(buffer, length).
// Receiver: hdr.FromNet(bytes); BeginDecode(hdr, buffer, bytesHeld); copy hdr.m_nLength bytes
//           of the message (header included) into buffer; Decode(); then the getters.
//           DecodeFrom(bytes, size) does all of that in one call.
//
// Every operation with a 16-bit result returns 1 for success and 0 for refusal; refusals never
// throw, including a failed allocation. Buffers and values stay valid until the next Begin,
// FreeAll or destruction.
//
// Threads: a codec belongs to one thread at a time and takes no lock; many codecs read the one
// (immutable) registry at once.
#pragma once

#include "protocol/Format.h"
#include "protocol/MsgHdr.h"
#include "protocol/RQString.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class FrmtCtrl;

class MsgCodec : public MsgHdr {
public:
    enum State : int16_t {
        STATE_IDLE = 1,
        STATE_DECODE_BEGUN = 2,
        STATE_DECODED = 3,
        STATE_ENCODE_BEGUN = 4,
        STATE_ENCODED = 5,
    };

    // The registry must outlive the codec; the shared form keeps it alive.
    explicit MsgCodec(const FrmtCtrl* table);
    explicit MsgCodec(std::shared_ptr<const FrmtCtrl> table);
    ~MsgCodec();
    MsgCodec(const MsgCodec&) = delete;
    MsgCodec& operator=(const MsgCodec&) = delete;

    // --- building ---
    // Starts a message of that type with flags 0x01000000; 0 when the type is not in the table.
    int16_t BeginEncode(int32_t type);
    // Each refuses an index outside the format's fields of that type. A successful call counts
    // even when it replaces a value, so a field set twice makes Encode refuse.
    int16_t SetFieldD(int index, int16_t value);
    int16_t SetFieldI(int index, int32_t value);
    int16_t SetFieldF(int index, float value);
    int16_t SetFieldL(int index, int16_t value);
    int16_t SetFieldC(int index, uint8_t value);
    // The text is copied; null is refused.
    int16_t SetFieldS(int index, const char* text);
    int16_t SetFieldS(int index, const RQString& text);
    // The bytes are copied; a negative length, or null with a length above 0, is refused.
    int16_t SetFieldB(int index, const void* data, int32_t length);
    // The same without the copy: the bytes must stay valid and unchanged until Encode.
    int16_t SetFieldBView(int index, const void* data, int32_t length);
    // The whole message, header included; the buffer stays the codec's. Refused unless every
    // field was set exactly once, or when the total would not fit 32 bits. A refused Encode
    // needs a new BeginEncode.
    int16_t Encode(uint8_t*& buffer, uint32_t& length);

    // --- reading ---
    // Checks the header (length >= 12, type >= 1, flags 0x01/0x09 in the top byte, type known,
    // length <= bytesHeld) and hands out a zero-filled buffer of header.m_nLength bytes.
    int16_t BeginDecode(const MsgHdr& header, uint8_t*& buffer, std::size_t bytesHeld = SIZE_MAX);
    // Reads the fields out of the buffer; 0 when any field would reach past the header's length.
    int16_t Decode();
    // FromNet, BeginDecode, copy and Decode over size bytes holding one whole message.
    int16_t DecodeFrom(const void* bytes, std::size_t size);

    // Each refuses an index not below the number of values decoded (or set) of its type.
    int16_t GetFieldD(int index, int16_t& value) const;
    int16_t GetFieldI(int index, int32_t& value) const;
    int16_t GetFieldF(int index, float& value) const;
    int16_t GetFieldLF(int index, double& value) const;
    int16_t GetFieldL(int index, int16_t& value) const;
    int16_t GetFieldT(int index, int32_t& value) const;
    int16_t GetFieldC(int index, uint8_t& value) const;
    // buffer holds max + 1 bytes (callers pass sizeof buf - 1): the text is cut to max
    // characters and always zero-terminated; 1 only when the whole text fitted.
    int16_t GetFieldS(int index, char* buffer, int32_t max) const;
    // The whole text; 0 for a text longer than RQString::kMaxLength (use the buffer form).
    int16_t GetFieldS(int index, RQString& text) const;
    // Length without the zero byte.
    int16_t GetFieldSLength(int index, int32_t& length) const;
    // Copies min(max, block length) bytes; 1 only when max >= the block length.
    int16_t GetFieldB(int index, void* buffer, int32_t max) const;
    int16_t GetFieldBLength(int index, int32_t& length) const;

    // Forgets the message without freeing (format, buffer, arrays to null, counts 0, idle).
    void Reset();
    // Frees the buffer, every array, text and block copy, then Reset. A Begin keeps the buffer's
    // memory for the next message instead; FreeAll is what releases it.
    void FreeAll();

    int16_t GetState() const { return m_nState; }
    const Format* GetFormat() const { return m_pFormat; }
    const FrmtCtrl* GetTable() const { return m_pTable; }
    const std::shared_ptr<const FrmtCtrl>& GetSharedTable() const { return m_keepTable; }
    // The message buffer (encoded or received) and its size; null when there is none.
    const uint8_t* GetBuffer() const { return m_pBuffer; }
    uint32_t GetBufferSize() const { return m_nBufferSize; }
    // Capacity and count of a type code (0 for a code outside 0..8).
    int16_t GetCapacity(int code) const
    {
        return code >= 0 && code < kFieldTypeCount ? m_nCapacity[code] : 0;
    }
    int16_t GetCount(int code) const { return code >= 0 && code < kFieldTypeCount ? m_nCount[code] : 0; }

private:
    // A text or block value: decoded ones point into m_pBuffer, set ones own a copy.
    struct Bytes {
        const uint8_t* data;
        uint32_t length;
        bool set;
        bool owned;
    };

    // The largest buffer kept from one message for the next.
    static constexpr uint32_t kKeepLimit = 65536 + 64;

    int16_t StartDecode(const MsgHdr& header, uint8_t*& buffer, std::size_t bytesHeld, bool zeroFill);
    // What Reset does.
    void ClearMessage();
    // Frees the message's copies and arrays but keeps the buffer's memory, then Reset.
    void Recycle();
    // Recycle's frees, when there is anything to free.
    void ReleaseExtras();
    uint8_t* AcquireBuffer(uint32_t size, bool zeroFill);
    // Replaces the kept memory by a block of at least `size` bytes; false when memory ran out.
    bool GrowStore(uint32_t size);
    const Format* FindFormat(int32_t type);
    // Encode reads every entry, so it needs them zeroed; decode writes numbers before it counts.
    bool AllocateArrays(bool zeroFill);
    // Fills the layout cache for m_pFormat.
    void ComputeLayout();
    // Decode's reading of the fields, once the state and buffer are checked.
    int16_t DecodeFields();
    bool Readable(int code, int index) const
    {
        return index >= 0 && index < m_nCount[code] && index < m_nCapacity[code];
    }
    bool Writable(int code, int index) const { return index >= 0 && index < m_nCapacity[code]; }
    // Every set counts, so Encode can tell a field set too often.
    void CountSet(int code)
    {
        if (m_nCount[code] < INT16_MAX)
            ++m_nCount[code];
    }
    // The setters of the number fields.
    template<class T> int16_t WriteNumber(int code, T* values, int index, T value)
    {
        if (!Writable(code, index))
            return 0;
        values[index] = value;
        CountSet(code);
        return 1;
    }
    // The getters of the number fields: the value at index of a decoded field type, or 0.
    template<class T> int16_t ReadNumber(int code, const T* values, int index, T& value) const
    {
        if (!Readable(code, index))
            return 0;
        value = values[index];
        return 1;
    }
    int16_t StoreBytes(int code, int index, const void* data, std::size_t length);

    const FrmtCtrl* m_pTable;
    std::shared_ptr<const FrmtCtrl> m_keepTable;
    const Format* m_pFormat;
    uint8_t* m_pBuffer; // the message's bytes: null, or m_pStore
    uint32_t m_nBufferSize;
    uint8_t* m_pStore; // owned memory behind m_pBuffer, kept across messages
    uint32_t m_nStoreCapacity;

    // One allocation holds every value array of the message; most formats fit in m_inline.
    void* m_pArrays;
    bool m_bArraysOwned;
    bool m_bOwnsCopies; // some text or block entry owns a copy that Recycle must free
    int16_t* m_pD;
    int32_t* m_pI;
    float* m_pF;
    double* m_pLF;
    int16_t* m_pL;
    int32_t* m_pT;
    uint8_t* m_pC;
    Bytes* m_pS;
    Bytes* m_pB;

    // The last format looked up and its array layout, so a codec reused for the same type
    // neither searches the registry nor recomputes the layout.
    int32_t m_nCachedType;
    const Format* m_pCachedFormat;
    const Format* m_pLayoutFormat;
    uint32_t m_nLayoutRevision;
    std::size_t m_nLayoutTotal;
    std::size_t m_layoutOffset[kFieldTypeCount];
    int16_t m_layoutCapacity[kFieldTypeCount];

    int16_t m_nCapacity[kFieldTypeCount];
    int16_t m_nCount[kFieldTypeCount];
    int16_t m_nState;

    alignas(8) unsigned char m_inline[320];
};

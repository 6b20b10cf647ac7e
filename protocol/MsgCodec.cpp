/*
 * Turns typed field values into one big-endian message and back, with the Format of the message
 * type giving the order of the fields. Encoding runs from BeginEncode through the setters to
 * Encode; decoding runs from BeginDecode, after which the caller fills the buffer, to Decode, or
 * in one step through DecodeFrom. Values sit in one array per type, all cut from a single piece of
 * memory, while the wire bytes sit in a store that is kept from message to message. Decoded texts
 * and blocks point into that store, so they hold only until the next message begins.
 */
#include "protocol/MsgCodec.h"

#include "protocol/ByteOrder.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/RQString.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kAlign = 8;

constexpr std::size_t RoundUp(std::size_t n)
{
    // Rounds up to the next multiple of 8: 13 + 7 = 20 gives 16, and 16 + 7 = 23 stays at 16.
    return (n + kAlign - 1) & ~(kAlign - 1);
}

// Bytes a value of each type code takes on the wire (texts and blocks: their fixed part).
constexpr std::size_t kWireSize[kFieldTypeCount] = {2, 4, 4, 8, 2, 4, 1, 1, 4};

} // namespace

// Keeps only the raw pointer, so the caller must keep the table alive as long as the codec.
MsgCodec::MsgCodec(const FrmtCtrl* table)
    : m_pTable(table)
    , m_pStore(nullptr)
    , m_nStoreCapacity(0)
    , m_nCachedType(0)
    , m_pCachedFormat(nullptr)
    , m_pLayoutFormat(nullptr)
    , m_nLayoutRevision(0)
    , m_nLayoutTotal(0)
    , m_layoutOffset {}
    , m_layoutCapacity {}
{
    Reset();
}

// Shares ownership of the table. Members are initialised in the order of their declaration, so
// m_pTable must be declared before m_keepTable: after the move, table.get() would give null.
MsgCodec::MsgCodec(std::shared_ptr<const FrmtCtrl> table)
    : m_pTable(table.get())
    , m_keepTable(std::move(table))
    , m_pStore(nullptr)
    , m_nStoreCapacity(0)
    , m_nCachedType(0)
    , m_pCachedFormat(nullptr)
    , m_pLayoutFormat(nullptr)
    , m_nLayoutRevision(0)
    , m_nLayoutTotal(0)
    , m_layoutOffset {}
    , m_layoutCapacity {}
{
    Reset();
}

MsgCodec::~MsgCodec()
{
    FreeAll();
}

// The per-message steps below run for every message sent or received; they are forced inline
// so that a Begin is one pass over the codec's fields, and their rare branches stay out of line.
#define VNW_HOT_INLINE [[gnu::always_inline]] inline

// Forgets the message without freeing anything, so owned copies and arrays must be released first.
// The store and the cached format and layout survive for the next message.
VNW_HOT_INLINE void MsgCodec::ClearMessage()
{
    m_pFormat = nullptr;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
    m_pArrays = nullptr;
    m_bArraysOwned = false;
    m_bOwnsCopies = false;
    m_pD = nullptr;
    m_pI = nullptr;
    m_pF = nullptr;
    m_pLF = nullptr;
    m_pL = nullptr;
    m_pT = nullptr;
    m_pC = nullptr;
    m_pS = nullptr;
    m_pB = nullptr;
    std::memset(m_nCapacity, 0, sizeof m_nCapacity);
    std::memset(m_nCount, 0, sizeof m_nCount);
    m_nState = STATE_IDLE;
}

void MsgCodec::Reset()
{
    ClearMessage();
}

void MsgCodec::ReleaseExtras()
{
    // The copies go before the arrays, because the pointers to them are held in the arrays.
    if (m_bOwnsCopies) {
        // Entries are cleared as they are freed: a decode does not zero the arrays again.
        auto freeCopies = [](Bytes* values, int16_t capacity) {
            for (int i = 0; values && i < capacity; ++i) {
                if (values[i].owned)
                    delete[] values[i].data;
                values[i] = {nullptr, 0, false, false};
            }
        };
        freeCopies(m_pS, m_nCapacity[FIELD_S]);
        freeCopies(m_pB, m_nCapacity[FIELD_B]);
        m_bOwnsCopies = false;
    }
    if (m_bArraysOwned)
        delete[] static_cast<unsigned char*>(m_pArrays);
    // One unusually large message does not keep its memory tied up for the codec's remaining life.
    if (m_nStoreCapacity > kKeepLimit) {
        delete[] m_pStore;
        m_pStore = nullptr;
        m_nStoreCapacity = 0;
    }
}

// An ordinary message fails all three tests and costs only the clearing. ReleaseExtras has to run
// first, since ClearMessage wipes the pointers and flags it depends on.
VNW_HOT_INLINE void MsgCodec::Recycle()
{
    if (m_bOwnsCopies || m_bArraysOwned || m_nStoreCapacity > kKeepLimit)
        ReleaseExtras();
    ClearMessage();
}

void MsgCodec::FreeAll()
{
    Recycle();
    // Recycle drops the store only above kKeepLimit, so a smaller one is freed here.
    delete[] m_pStore;
    m_pStore = nullptr;
    m_nStoreCapacity = 0;
}

// Frees the old store before allocating, so its content is lost and the two never exist together.
// After a failure the store is null with capacity 0, and the next AcquireBuffer tries again.
bool MsgCodec::GrowStore(uint32_t size)
{
    delete[] m_pStore;
    m_nStoreCapacity = 0;
    m_pStore = new (std::nothrow) uint8_t[size];
    if (!m_pStore)
        return false;
    m_nStoreCapacity = size;
    return true;
}

VNW_HOT_INLINE uint8_t* MsgCodec::AcquireBuffer(uint32_t size, bool zeroFill)
{
    if ((!m_pStore || m_nStoreCapacity < size) && !GrowStore(size))
        return nullptr;
    // Zero-filled, so nothing of an earlier message can show through a short copy.
    if (zeroFill)
        std::memset(m_pStore, 0, size);
    m_pBuffer = m_pStore;
    // The store may be larger than the message; m_nBufferSize is the message's own size and is the
    // limit that decoding goes by.
    m_nBufferSize = size;
    return m_pBuffer;
}

VNW_HOT_INLINE const Format* MsgCodec::FindFormat(int32_t type)
{
    // Formats stay at their address for the registry's life, so the cache cannot dangle.
    if (!m_pCachedFormat || m_nCachedType != type) {
        const Format* format = m_pTable->Find(type);
        // Only a hit is cached: an unknown type leaves the previous entry in place and is looked
        // up again next time.
        if (!format)
            return nullptr;
        m_nCachedType = type;
        m_pCachedFormat = format;
    }
    return m_pCachedFormat;
}

// Places the nine arrays one after another in type-code order, each padded to a multiple of 8 so
// that the next one starts aligned. With three %d, one %i and some %s, the %d array takes 6 bytes
// padded to 8, %i starts at 8 and takes 4 padded to 8, the empty types all get offset 16, and %s
// starts at 16 too.
void MsgCodec::ComputeLayout()
{
    constexpr std::size_t elementSize[kFieldTypeCount] = {sizeof(int16_t), sizeof(int32_t), sizeof(float),
        sizeof(double), sizeof(int16_t), sizeof(int32_t), sizeof(uint8_t), sizeof(Bytes), sizeof(Bytes)};
    std::size_t total = 0;
    for (int code = 0; code < kFieldTypeCount; ++code) {
        int16_t capacity = m_pFormat->GetTypeCount(code);
        m_layoutCapacity[code] = capacity < 0 ? 0 : capacity;
        m_layoutOffset[code] = total;
        total += RoundUp(elementSize[code] * static_cast<std::size_t>(m_layoutCapacity[code]));
    }
    m_nLayoutTotal = total;
    m_pLayoutFormat = m_pFormat;
    // The pointer alone would not show a change: a Format parsed again keeps its address but may
    // have other counts.
    m_nLayoutRevision = m_pFormat->GetRevision();
}

VNW_HOT_INLINE bool MsgCodec::AllocateArrays(bool zeroFill)
{
    if (m_pLayoutFormat != m_pFormat || m_nLayoutRevision != m_pFormat->GetRevision())
        ComputeLayout();
    unsigned char* base = m_inline;
    // A layout too big for m_inline goes to the heap; m_bArraysOwned then tells Recycle to free
    // it.
    if (m_nLayoutTotal > sizeof m_inline) {
        base = new (std::nothrow) unsigned char[m_nLayoutTotal];
        if (!base)
            return false;
        m_bArraysOwned = true;
    }
    // Numbers are written before they are counted; text and block entries (laid out last)
    // carry flags that a later setter or Recycle reads, so they are always cleared.
    if (zeroFill || m_bArraysOwned) {
        std::memset(base, 0, m_nLayoutTotal);
    } else {
        // Most messages have a text or block or two: a loop beats a call to memset.
        auto* entry = reinterpret_cast<Bytes*>(base + m_layoutOffset[FIELD_S]);
        // FIELD_S and FIELD_B are the last two codes, so everything from the text offset to the
        // end is Bytes entries, and one loop covers both arrays.
        std::size_t entries = (m_nLayoutTotal - m_layoutOffset[FIELD_S]) / sizeof(Bytes);
        for (std::size_t i = 0; i < entries; ++i)
            entry[i] = {nullptr, 0, false, false};
    }
    // The capacities are copied because ClearMessage zeroes the message's own set, while the
    // cached layout must stay usable for the next message of this type.
    std::memcpy(m_nCapacity, m_layoutCapacity, sizeof m_nCapacity);
    std::memset(m_nCount, 0, sizeof m_nCount);
    m_pArrays = base;
    // An array of capacity 0 points at the end of its neighbour and is never read.
    m_pD = reinterpret_cast<int16_t*>(base + m_layoutOffset[FIELD_D]);
    m_pI = reinterpret_cast<int32_t*>(base + m_layoutOffset[FIELD_I]);
    m_pF = reinterpret_cast<float*>(base + m_layoutOffset[FIELD_F]);
    m_pLF = reinterpret_cast<double*>(base + m_layoutOffset[FIELD_LF]);
    m_pL = reinterpret_cast<int16_t*>(base + m_layoutOffset[FIELD_L]);
    m_pT = reinterpret_cast<int32_t*>(base + m_layoutOffset[FIELD_T]);
    m_pC = base + m_layoutOffset[FIELD_C];
    m_pS = reinterpret_cast<Bytes*>(base + m_layoutOffset[FIELD_S]);
    m_pB = reinterpret_cast<Bytes*>(base + m_layoutOffset[FIELD_B]);
    return true;
}

// --- building ---

int16_t MsgCodec::BeginEncode(int32_t type)
{
    if (!m_pTable)
        return 0;
    // An idle codec holds nothing from an earlier message, so a first use skips the clean-up.
    if (m_nState != STATE_IDLE)
        Recycle();
    // Set ahead of the checks: when one of them fails, Encode finds the state as expected but no
    // format, and returns 0.
    m_nState = STATE_ENCODE_BEGUN;
    // A codec reused after a decode must not send the flags it read.
    m_nFlags = kFlags;
    m_nLength = 0;
    const Format* format = FindFormat(type);
    if (!format)
        return 0;
    m_nType = static_cast<uint32_t>(type);
    m_pFormat = format;
    if (!AllocateArrays(true)) {
        // Without its arrays the format must not stay set, or Encode would go on to use them.
        m_pFormat = nullptr;
        return 0;
    }
    return 1;
}

int16_t MsgCodec::SetFieldD(int index, int16_t value)
{
    return WriteNumber(FIELD_D, m_pD, index, value);
}

int16_t MsgCodec::SetFieldI(int index, int32_t value)
{
    return WriteNumber(FIELD_I, m_pI, index, value);
}

int16_t MsgCodec::SetFieldF(int index, float value)
{
    return WriteNumber(FIELD_F, m_pF, index, value);
}

int16_t MsgCodec::SetFieldL(int index, int16_t value)
{
    return WriteNumber(FIELD_L, m_pL, index, value);
}

int16_t MsgCodec::SetFieldC(int index, uint8_t value)
{
    return WriteNumber(FIELD_C, m_pC, index, value);
}

// Copies the bytes into the field's slot, for texts and blocks alike. The new copy is made before
// the old one is freed, so a failed allocation leaves the earlier value in place, and data may
// even point into that value.
int16_t MsgCodec::StoreBytes(int code, int index, const void* data, std::size_t length)
{
    // The slot keeps its length in 32 bits; the second test makes the cast below lossless.
    if (!Writable(code, index) || length > UINT32_MAX)
        return 0;
    uint8_t* copy = nullptr;
    if (length > 0) {
        copy = new (std::nothrow) uint8_t[length];
        if (!copy)
            return 0;
        std::memcpy(copy, data, length);
    }
    Bytes& slot = (code == FIELD_S ? m_pS : m_pB)[index];
    if (slot.owned)
        delete[] slot.data;
    // A length of 0 stores a null pointer but is still marked as set, so an empty text or block
    // counts as given.
    slot = {copy, static_cast<uint32_t>(length), true, copy != nullptr};
    // Once true it stays true for the message: it tells Recycle that there are copies to look for.
    m_bOwnsCopies = m_bOwnsCopies || copy != nullptr;
    CountSet(code);
    return 1;
}

int16_t MsgCodec::SetFieldS(int index, const char* text)
{
    if (!text)
        return 0;
    return StoreBytes(FIELD_S, index, text, std::strlen(text));
}

int16_t MsgCodec::SetFieldS(int index, const RQString& text)
{
    return StoreBytes(FIELD_S, index, text.GetText(), static_cast<std::size_t>(text.GetLength()));
}

int16_t MsgCodec::SetFieldB(int index, const void* data, int32_t length)
{
    // A null pointer is accepted only together with length 0.
    if (length < 0 || (length > 0 && !data))
        return 0;
    return StoreBytes(FIELD_B, index, data, static_cast<std::size_t>(length));
}

// Stores the pointer instead of a copy, which spares an allocation for large blocks. The caller
// must keep the bytes alive and unchanged until Encode has copied them out.
int16_t MsgCodec::SetFieldBView(int index, const void* data, int32_t length)
{
    if (length < 0 || (length > 0 && !data) || !Writable(FIELD_B, index))
        return 0;
    Bytes& slot = m_pB[index];
    if (slot.owned)
        delete[] slot.data;
    // The last flag marks the slot as not owned, so neither a later setter nor ReleaseExtras
    // deletes the caller's memory.
    slot = {static_cast<const uint8_t*>(data), static_cast<uint32_t>(length), true, false};
    CountSet(FIELD_B);
    return 1;
}

int16_t MsgCodec::Encode(uint8_t*& buffer, uint32_t& length)
{
    // Cleared up front, so every early return hands back null and 0.
    buffer = nullptr;
    length = 0;
    if (!m_pTable || m_nState != STATE_ENCODE_BEGUN)
        return 0;
    // Set before the checks, so a refused message cannot be completed and encoded again; it takes
    // a new BeginEncode.
    m_nState = STATE_ENCODED;
    if (!m_pFormat)
        return 0;
    // Read as signed, type 0 and everything from 0x80000000 up are refused.
    if (static_cast<int32_t>(m_nType) < 1 || !FlagsAccepted(m_nFlags))
        return 0;
    for (int code = 0; code < kFieldTypeCount; ++code) {
        // A message goes out only when the number of fields set matches the format for every type
        // code.
        if (m_nCount[code] != m_nCapacity[code])
            return 0;
    }
    // Summed in 64 bits: a total above the 32-bit length word is refused, never wrapped.
    uint64_t total = kSize;
    // Adds the fixed parts, then the loops below add the variable ones. For "%d %s %b" with "abc"
    // and a 5-byte block that is 2 + 1 + 4 fixed and 3 + 5 variable, so 15 bytes after the header.
    for (int code = 0; code < kFieldTypeCount; ++code)
        total += uint64_t {kWireSize[code]} * static_cast<uint64_t>(m_nCapacity[code]);
    for (int i = 0; i < m_nCapacity[FIELD_S]; ++i) {
        if (!m_pS[i].set)
            return 0;
        total += m_pS[i].length;
    }
    for (int i = 0; i < m_nCapacity[FIELD_B]; ++i) {
        if (!m_pB[i].set)
            return 0;
        total += m_pB[i].length;
    }
    if (total > UINT32_MAX)
        return 0;

    // No zero-fill is needed: the total was summed from the same sizes by which the loop below
    // advances.
    uint8_t* out = AcquireBuffer(static_cast<uint32_t>(total), false);
    if (!out)
        return 0;
    // The length has to be in place before ToNet writes the header.
    m_nLength = m_nBufferSize;
    ToNet(out);

    uint8_t* p = out + kSize;
    int16_t fields = m_pFormat->GetFieldCount();
    // The format gives the wire order, while the values lie in arrays by type. In "%d %s %d" the
    // indexes are 0, 0 and 1: the second %d is slot 1 of m_pD.
    for (int position = 0; position < fields; ++position) {
        int index = m_pFormat->GetIndex(position);
        switch (m_pFormat->GetType(position)) {
        case FIELD_D:
            vnw::StoreBE16(p, static_cast<uint16_t>(m_pD[index]));
            p += 2;
            break;
        case FIELD_L:
            vnw::StoreBE16(p, static_cast<uint16_t>(m_pL[index]));
            p += 2;
            break;
        case FIELD_I:
            vnw::StoreBE32(p, static_cast<uint32_t>(m_pI[index]));
            p += 4;
            break;
        case FIELD_T:
            vnw::StoreBE32(p, static_cast<uint32_t>(m_pT[index]));
            p += 4;
            break;
        case FIELD_F:
            // bit_cast sends the bit pattern of the float; a plain conversion to an integer would
            // drop the fraction.
            vnw::StoreBE32(p, std::bit_cast<uint32_t>(m_pF[index]));
            p += 4;
            break;
        case FIELD_LF:
            vnw::StoreBE64(p, std::bit_cast<uint64_t>(m_pLF[index]));
            p += 8;
            break;
        case FIELD_C:
            *p++ = m_pC[index];
            break;
        case FIELD_S:
            // An empty text may have a null data pointer, which memcpy must not be given even for
            // 0 bytes.
            if (m_pS[index].length)
                std::memcpy(p, m_pS[index].data, m_pS[index].length);
            p += m_pS[index].length;
            *p++ = 0;
            break;
        case FIELD_B:
            // The length goes in front because a block may contain zero bytes, so no terminator
            // could mark its end.
            vnw::StoreBE32(p, m_pB[index].length);
            p += 4;
            if (m_pB[index].length)
                std::memcpy(p, m_pB[index].data, m_pB[index].length);
            p += m_pB[index].length;
            break;
        default:
            break;
        }
    }
    // The caller gets a pointer into the codec's own store: it must not free it, and must use or
    // copy it before the codec starts another message.
    buffer = out;
    length = m_nBufferSize;
    return 1;
}

// --- reading ---

VNW_HOT_INLINE int16_t MsgCodec::StartDecode(
    const MsgHdr& header, uint8_t*& buffer, std::size_t bytesHeld, bool zeroFill)
{
    // Stays null on every failure, so the caller has nowhere to copy a refused message.
    buffer = nullptr;
    if (!m_pTable)
        return 0;
    if (m_nState != STATE_IDLE)
        Recycle();
    m_nState = STATE_DECODE_BEGUN;
    // The header values are taken over even when the message is refused below.
    m_nLength = header.m_nLength;
    m_nType = header.m_nType;
    m_nFlags = header.m_nFlags;
    // A length above what the caller holds is refused before a buffer is acquired for it.
    if (!header.IsWellFormed() || header.m_nLength > bytesHeld)
        return 0;
    const Format* format = FindFormat(static_cast<int32_t>(header.m_nType));
    if (!format)
        return 0;
    if (!AcquireBuffer(header.m_nLength, zeroFill))
        return 0;
    m_pFormat = format;
    if (!AllocateArrays(false)) {
        // Takes back what was set up, so that a Decode called in spite of the failure finds no
        // format and returns 0.
        m_pFormat = nullptr;
        m_pBuffer = nullptr;
        m_nBufferSize = 0;
        return 0;
    }
    buffer = m_pBuffer;
    return 1;
}

int16_t MsgCodec::BeginDecode(const MsgHdr& header, uint8_t*& buffer, std::size_t bytesHeld)
{
    // The buffer is filled outside the codec, so it is zeroed first. The whole message belongs in
    // it, header included: the fields are read from offset kSize.
    return StartDecode(header, buffer, bytesHeld, true);
}

int16_t MsgCodec::Decode()
{
    if (!m_pTable || m_nState != STATE_DECODE_BEGUN)
        return 0;
    // Moving on at once allows one Decode for each BeginDecode.
    m_nState = STATE_DECODED;
    if (!m_pFormat || !m_pBuffer)
        return 0;
    return DecodeFields();
}

// Walks the format and the buffer in step. Each case checks that enough bytes are left before it
// reads, and the first field that does not fit ends the walk with 0. Bytes left over after the
// last field are not an error.
VNW_HOT_INLINE int16_t MsgCodec::DecodeFields()
{
    const Format& format = *m_pFormat;
    // Relies on the buffer holding at least kSize bytes; with fewer, p would start beyond end and
    // the count of bytes left would be wrong.
    const uint8_t* p = m_pBuffer + kSize;
    const uint8_t* const end = m_pBuffer + m_nBufferSize;
    // Kept in locals: a byte store could alias any member, and the compiler would reload them.
    int16_t* const d = m_pD;
    int32_t* const i32 = m_pI;
    float* const f = m_pF;
    double* const lf = m_pLF;
    int16_t* const l = m_pL;
    int32_t* const t = m_pT;
    uint8_t* const c = m_pC;
    Bytes* const texts = m_pS;
    Bytes* const blocks = m_pB;
    // A field's index among those of its type is the number of them before it, which is the
    // count read so far.
    int16_t counts[kFieldTypeCount] = {};
    int16_t ok = 1;
    const int fields = format.GetFieldCount();
    for (int position = 0; position < fields && ok; ++position) {
        const int code = format.GetType(position);
        // A code outside the table must not index counts; it gets 0 here and is refused by the
        // default case.
        const int index = code >= 0 && code < kFieldTypeCount ? counts[code] : 0;
        const std::size_t left = static_cast<std::size_t>(end - p);
        switch (code) {
        case FIELD_D:
        case FIELD_L:
            if (left < 2) {
                ok = 0;
                break;
            }
            (code == FIELD_D ? d : l)[index] = static_cast<int16_t>(vnw::LoadBE16(p));
            p += 2;
            break;
        case FIELD_I:
        case FIELD_T:
            if (left < 4) {
                ok = 0;
                break;
            }
            (code == FIELD_I ? i32 : t)[index] = static_cast<int32_t>(vnw::LoadBE32(p));
            p += 4;
            break;
        case FIELD_F:
            if (left < 4) {
                ok = 0;
                break;
            }
            f[index] = std::bit_cast<float>(vnw::LoadBE32(p));
            p += 4;
            break;
        case FIELD_LF:
            if (left < 8) {
                ok = 0;
                break;
            }
            lf[index] = std::bit_cast<double>(vnw::LoadBE64(p));
            p += 8;
            break;
        case FIELD_C:
            if (left < 1) {
                ok = 0;
                break;
            }
            c[index] = *p++;
            break;
        case FIELD_S: {
            // The search is limited to the bytes left, so a text without its zero byte fails
            // instead of running on.
            auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, left));
            if (!zero) {
                ok = 0;
                break;
            }
            // The entry points into the buffer and is not owned. For "ab" the length is 2, without
            // the zero byte, while p moves on by 3.
            texts[index] = {p, static_cast<uint32_t>(zero - p), true, false};
            p = zero + 1;
            break;
        }
        case FIELD_B: {
            if (left < 4) {
                ok = 0;
                break;
            }
            // With 10 bytes left, a length of 6 just fits behind the 4 length bytes, and 7 is
            // refused.
            uint32_t n = vnw::LoadBE32(p);
            // Compared with what is left, so a length near 4 GB cannot wrap the offset.
            if (n > left - 4) {
                ok = 0;
                break;
            }
            blocks[index] = {p + 4, n, true, false};
            p += 4 + std::size_t {n};
            break;
        }
        default:
            ok = 0;
            break;
        }
        // Counting after the read keeps the field that failed out of the counts.
        if (ok)
            ++counts[code];
    }
    // Stored after a failure as well, so the counts then cover the fields read before it.
    std::memcpy(m_nCount, counts, sizeof counts);
    return ok;
}

int16_t MsgCodec::DecodeFrom(const void* bytes, std::size_t size)
{
    MsgHdr header;
    // Stays 0 when the input is null or shorter than a header, in which case no header byte is
    // read.
    header.m_nLength = 0;
    if (bytes && size >= kSize) {
        // FromNet, without the call.
        auto* head = static_cast<const uint8_t*>(bytes);
        header.m_nLength = vnw::LoadBE32(head);
        header.m_nType = vnw::LoadBE32(head + 4);
        header.m_nFlags = vnw::LoadBE32(head + 8);
    }
    // Bytes inside our own buffer (a message decoded again) must survive until copied.
    auto* src = static_cast<const uint8_t*>(bytes);
    uint8_t* detached = nullptr;
    // Takes the store away from the codec: StartDecode then has to allocate a new one and can
    // neither free nor overwrite the source bytes before the copy.
    if (m_pStore && src >= m_pStore && src < m_pStore + m_nStoreCapacity) {
        detached = m_pStore;
        m_pStore = nullptr;
        m_nStoreCapacity = 0;
        m_pBuffer = nullptr;
    }
    uint8_t* buffer = nullptr;
    // Every byte of the buffer is copied over at once, so it needs no zero-fill first.
    int16_t result = StartDecode(header, buffer, bytes ? size : 0, false);
    if (result) {
        // Copies the length the header states, which may be less than size; whatever follows the
        // message is ignored.
        std::memcpy(buffer, bytes, header.m_nLength);
        // Decode is bypassed, so the state it would have set is set here.
        m_nState = STATE_DECODED;
        result = DecodeFields();
    }
    // Freed on failure too, so bytes that lay in the codec's own store are gone after this call
    // either way.
    delete[] detached;
    return result;
}

int16_t MsgCodec::GetFieldD(int index, int16_t& value) const
{
    return ReadNumber(FIELD_D, m_pD, index, value);
}

int16_t MsgCodec::GetFieldI(int index, int32_t& value) const
{
    return ReadNumber(FIELD_I, m_pI, index, value);
}

int16_t MsgCodec::GetFieldF(int index, float& value) const
{
    return ReadNumber(FIELD_F, m_pF, index, value);
}

int16_t MsgCodec::GetFieldLF(int index, double& value) const
{
    return ReadNumber(FIELD_LF, m_pLF, index, value);
}

int16_t MsgCodec::GetFieldL(int index, int16_t& value) const
{
    return ReadNumber(FIELD_L, m_pL, index, value);
}

int16_t MsgCodec::GetFieldT(int index, int32_t& value) const
{
    return ReadNumber(FIELD_T, m_pT, index, value);
}

int16_t MsgCodec::GetFieldC(int index, uint8_t& value) const
{
    return ReadNumber(FIELD_C, m_pC, index, value);
}

// The buffer must have room for max + 1 bytes, since the zero byte comes on top. A longer text is
// cut and reported with 0: "hello" with max 3 leaves "hel" and returns 0, while max 5 returns 1
// and writes 6 bytes.
int16_t MsgCodec::GetFieldS(int index, char* buffer, int32_t max) const
{
    if (!Readable(FIELD_S, index) || !buffer || max < 0)
        return 0;
    const Bytes& text = m_pS[index];
    std::size_t n = std::min<std::size_t>(text.length, static_cast<std::size_t>(max));
    if (n)
        std::memcpy(buffer, text.data, n);
    buffer[n] = 0;
    return text.length <= static_cast<uint32_t>(max) ? 1 : 0;
}

int16_t MsgCodec::GetFieldS(int index, RQString& text) const
{
    if (!Readable(FIELD_S, index))
        return 0;
    const Bytes& value = m_pS[index];
    // A text too long for an RQString is refused whole, not cut, and the target is left as it was.
    if (value.length > static_cast<uint32_t>(RQString::kMaxLength))
        return 0;
    return text.Assign(reinterpret_cast<const char*>(value.data), value.length) ? 1 : 0;
}

int16_t MsgCodec::GetFieldSLength(int index, int32_t& length) const
{
    if (!Readable(FIELD_S, index))
        return 0;
    // Does not count the zero byte, so the value can be passed as max, with a buffer one byte
    // larger.
    length = static_cast<int32_t>(m_pS[index].length);
    return 1;
}

// Copies at most max bytes and returns 0 when the block was longer, though the first part has then
// been copied. With max 0 nothing is copied and the buffer may be null; the result is 1 only for
// an empty block.
int16_t MsgCodec::GetFieldB(int index, void* buffer, int32_t max) const
{
    if (!Readable(FIELD_B, index) || max < 0)
        return 0;
    const Bytes& block = m_pB[index];
    std::size_t n = std::min<std::size_t>(block.length, static_cast<std::size_t>(max));
    if (n) {
        if (!buffer)
            return 0;
        std::memcpy(buffer, block.data, n);
    }
    return static_cast<uint32_t>(max) >= block.length ? 1 : 0;
}

int16_t MsgCodec::GetFieldBLength(int index, int32_t& length) const
{
    if (!Readable(FIELD_B, index))
        return 0;
    length = static_cast<int32_t>(m_pB[index].length);
    return 1;
}

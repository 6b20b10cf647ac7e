// The registry of message formats, keyed by message type. The message table is one of these,
// filled once by MsgDef::Define.
//
// Threads: takes no lock. Filled before any connection exists and read-only afterwards, so any
// number of threads may call Find at once. Hold it by shared_ptr where a thread that may outlive
// its owner still decodes.
#pragma once

#include "protocol/Format.h"
#include "protocol/LstBlck.h"

#include <cstdint>

class RQString;

class FrmtCtrl {
public:
    FrmtCtrl();
    // Frees every Format, its arrays and the list's blocks.
    ~FrmtCtrl();
    FrmtCtrl(const FrmtCtrl&) = delete;
    FrmtCtrl& operator=(const FrmtCtrl&) = delete;

    // A type already present is parsed again from the new text (the last definition wins) and
    // the parse result is returned. A new type is parsed and appended, and the result is
    // non-zero whatever the parse gave; 0 only when memory ran out.
    int16_t Add(int32_t type, const RQString& format);

    // The Format of that type, or null.
    const Format* Find(int32_t type) const;

    int32_t GetCount() const { return m_list.GetCount(); }
    // The Formats in the order they were added (data pointers are const Format*).
    const Lst& GetList() const { return m_list; }

private:
    struct IndexEntry {
        int32_t type;
        Format* format;
    };
    void IndexInsert(Format* format);

    Lst m_list; // owns the Format objects it points to
    // A sorted copy of the list's keys so that Find need not walk 131 nodes per message;
    // when it cannot grow, Find falls back to the walk.
    IndexEntry* m_pIndex;
    int32_t m_nIndexSize;
    int32_t m_nIndexCapacity;
    bool m_bIndexValid;
};

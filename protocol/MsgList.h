// The iterator over the sub-messages of a MSG_BUNDLE: a copy of the bundle's byte block and the
// position of the current whole sub-message in it.
//
// Threads: belongs to the handler's receive thread; no lock.
#pragma once

#include "protocol/MsgCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class FrmtCtrl;

class MsgList {
public:
    explicit MsgList(const FrmtCtrl* table);
    explicit MsgList(std::shared_ptr<const FrmtCtrl> table);
    ~MsgList();
    MsgList(const MsgList&) = delete;
    MsgList& operator=(const MsgList&) = delete;

    // Decodes the bundle (size bytes at msg; by default the length its header gives) and keeps
    // a copy of its block, so the sub-messages outlive the buffer msg points into.
    bool Load(const uint8_t* msg, std::size_t size = SIZE_MAX);
    // The first or next whole sub-message, or null at the end. The iteration ends at a
    // sub-message whose length is below 12 or runs past the block, and at 1 to 11 bytes left.
    const uint8_t* First();
    const uint8_t* Next();
    // The length (from its header) of the sub-message First or Next returned last.
    uint32_t GetCurrentLength() const { return m_nCurrent; }
    uint32_t GetLength() const { return m_nLength; }
    void FreeBlob();

private:
    const uint8_t* Whole(const uint8_t* at);

    uint8_t* m_pBlob;
    const uint8_t* m_pPos;
    uint32_t m_nLength;
    uint32_t m_nCurrent;
    MsgCodec m_codec;
};

/* The game's header as a C game sees it. */
#include "VarnholtNW.h"

size_t GameHeaderCLayout(int which);

/* Sizes and offsets as the C compiler lays them out, for the C++ side to compare. */
size_t GameHeaderCLayout(int which)
{
    switch (which) {
    case 0:
        return sizeof(PublicInfoRecord);
    case 1:
        return offsetof(PublicInfoRecord, microphoneCode);
    case 2:
        return offsetof(PublicInfoRecord, cpuCode);
    case 3:
        return sizeof(SpecialChatInfo);
    case 4:
        return sizeof(UdpPlayerData);
    case 5:
        return offsetof(UdpPlayerData, memberName);
    default:
        return 0;
    }
}

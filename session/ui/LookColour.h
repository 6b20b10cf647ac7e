// Colours of the lobby's look, named by their resource ids. The session passes these ids; the
// user interface maps them to the colours the look pack (or its defaults) gives.
#pragma once

enum LookColour : int {
    kColourSenderName1 = 2051, // g_crSenderName1
    kColourSenderName2 = 2052, // g_crSenderName2
    kColourPrivateFrom = 2053, // g_crPrivateFromText
    kColourPrivateTo = 2054, // g_crPrivateToText
    kColourPublicText = 2055, // g_crPublicText
    kColourPrivateText = 2056, // g_crPrivateText
    kColourSysOpText = 2057, // g_crSysOpText
    kColourNoticeText = 2058, // g_crNoticeText
    kColourAttention = -1, // CLR_ATTENTION of the status bar's simple text
};

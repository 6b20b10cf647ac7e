// The way to the default printer, behind an interface so that the policy's printing can be
// tested without one.
//
// Threads: UI thread.
#pragma once

#include <optional>
#include <string>

class IPrintPort {
public:
    virtual ~IPrintPort() = default;
    // The default printer's name, or none.
    virtual std::optional<std::string> DefaultPrinter() = 0;
    // Prints `text` word-wrapped on one page of `printer` as the document `document`; false when
    // the job could not be printed.
    virtual bool PrintOnePage(
        const std::string& printer, const std::string& document, const std::string& text)
        = 0;
};

// The system's port (CUPS for the default printer, the toolkit for the job), or the one a
// test installed.
IPrintPort& GetPrintPort();
// Installs a port (null goes back to the system's); it must outlive its use.
void SetPrintPort(IPrintPort* port);

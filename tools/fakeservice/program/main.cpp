// vnw_fakeservice_server: the local service as a program on 127.0.0.1.
//
// It prints one line with the ports it took ("fakeservice lobby=P echo=P rooms=ID:P,ID:P cgi=P",
// cgi being the advertising server's host: the results and global-data programs, and with
// --ads the ad list, images and pages of the banner) and runs until SIGINT or SIGTERM, or until
// --exit-after seconds have passed. --service-file writes the library's service file pointing
// at that host, for a game started with VNW_SERVICE_FILE naming it.
#include "platform/AtomicFile.h"
#include "platform/ServiceAddresses.h"
#include "tools/fakeservice/HttpCgi.h"
#include "tools/fakeservice/Service.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

using namespace fakeservice;

namespace {

// Goes to stderr even for --help, so stdout carries nothing but the ports line that a calling
// script reads.
void Usage()
{
    std::fprintf(stderr,
        "usage: vnw_fakeservice_server [options]\n"
        "  --members FILE        the members file it keeps (default: members in memory only)\n"
        "  --add-member NAME     add a member to --members with the password read from stdin, then exit\n"
        "  --admin               with --add-member: the member has operator status\n"
        "  --mail-dir DIR        where passwords the service assigns are delivered (one file each)\n"
        "  --lobby-port N        the lobby server's port (default 0: any)\n"
        "  --echo-port N         the UDP echo's port (default 0: any)\n"
        "  --room NAME[:KIND]    a room (repeatable; replaces the default rooms); KIND 3 is a UDP room\n"
        "  --demo-rooms          the demo's rooms: the default rooms, the UDP room's games with game chat\n"
        "  --lobby-tag TAG       the lobby's tag in its news\n"
        "  --news TEXT           the news shown after log-on (empty: none)\n"
        "  --banned-word WORD    refuse names and profiles holding it (repeatable)\n"
        "  --keep-alive SECONDS  keep-alive probe interval (default 30; 0: none)\n"
        "  --exit-after SECONDS  stop after this long (default: run until a signal)\n"
        "  --gp-data TEXT        the global game data the cgi hands out\n"
        "  --ads DIR             serve the banner's ads: the .jpg/.bmp images of DIR, in name order\n"
        "  --sample-ads DIR      write two sample ads into DIR and serve them (as --ads DIR)\n"
        "  --ad-ftp URL          the images' source in the ad list instead (ftp://host:port/folder/)\n"
        "  --ad-visible MS       how long each ad stays (default 3000)\n"
        "  --ad-fault WHAT       list-missing, list-stalled, list-closed, image-size, image-stalled,\n"
        "                        image-closed, image-trickle (one block, then a byte every 5 s)\n"
        "  --service-file PATH   write the library's service file for this host to PATH\n");
}

// Accepts text only when the whole of it is one decimal number within low..high. On failure out
// keeps its old value, which lets a caller try a parse and fall back.
bool Number(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // end == text catches text with no digits, such as an empty value; *end catches a tail, as in
    // "80x".
    if (errno || end == text || *end || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Sets one of two independent faults, so a list fault and an image fault can be given together,
// while a second fault of the same group replaces the first. An unknown name returns false and
// leaves ads as it was.
bool AdFault(const std::string& what, HttpCgi::Ads& ads)
{
    using F = HttpCgi::AdFault;
    static const struct {
        const char* name;
        // Chooses the field that takes the fault: "list-stalled" and "image-stalled" both map to
        // F::Stalled and differ only here.
        bool list;
        F fault;
    } kFaults[] = {{"list-missing", true, F::Missing}, {"list-stalled", true, F::Stalled},
        {"list-closed", true, F::Closed}, {"image-size", false, F::WrongSize},
        {"image-stalled", false, F::Stalled}, {"image-closed", false, F::Closed},
        {"image-trickle", false, F::Trickle}};
    for (const auto& f : kFaults) {
        if (what == f.name) {
            (f.list ? ads.listFault : ads.imageFault) = f.fault;
            return true;
        }
    }
    return false;
}

} // namespace

// Parses all options first, then either adds a member and exits, or starts the servers and waits.
// Exit status is 2 for a bad command line or a missing password, 1 when the work itself fails, and
// 0 otherwise.
int main(int argc, char** argv)
{
    ServiceOptions options;
    std::string addMember;
    bool admin = false;
    // Negative means no --exit-after was given; 0 is a valid value and stops the program right
    // after start-up.
    long exitAfter = -1;
    bool roomsGiven = false;
    HttpCgi::Options cgiOptions;
    std::string serviceFile;
    for (int n = 1; n < argc; ++n) {
        std::string arg = argv[n];
        // Consumes the next argument by advancing n, so each option calls it exactly once. In the
        // conditions below the name is compared first, and && keeps a non-matching option from
        // eating an argument. A number out of range makes its condition false, and the chain then
        // ends in the "bad option or value" branch.
        auto value = [&]() -> const char* {
            if (n + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++n];
        };
        long number = 0;
        if (arg == "--members") {
            options.membersFile = value();
        } else if (arg == "--add-member") {
            addMember = value();
        } else if (arg == "--admin") {
            admin = true;
        } else if (arg == "--mail-dir") {
            options.mailDir = value();
        } else if (arg == "--lobby-port" && Number(value(), 0, 65535, number)) {
            options.lobbyPort = static_cast<uint16_t>(number);
        } else if (arg == "--echo-port" && Number(value(), 0, 65535, number)) {
            options.echoPort = static_cast<uint16_t>(number);
        } else if (arg == "--room") {
            // Only the first --room drops the rooms already in options; later ones append.
            if (!roomsGiven)
                options.rooms.clear();
            roomsGiven = true;
            std::string spec = value();
            RoomConfig room;
            // The last colon counts, and only when a number from 0 to 255 follows it: "a:b:3"
            // gives name "a:b" and kind 3, while "a:b" or "a:300" stays whole as the name with the
            // default kind.
            auto colon = spec.rfind(':');
            if (colon != std::string::npos && Number(spec.c_str() + colon + 1, 0, 255, number)) {
                room.kind = static_cast<int>(number);
                spec.resize(colon);
            }
            room.name = spec;
            options.rooms.push_back(room);
        } else if (arg == "--demo-rooms") {
            options.rooms = ServiceOptions::DemoRooms();
            // A --room after this adds to the demo rooms instead of clearing them; a --demo-rooms
            // after --room replaces what was collected.
            roomsGiven = true;
        } else if (arg == "--lobby-tag") {
            options.lobbyTag = value();
        } else if (arg == "--news") {
            options.news = value();
        } else if (arg == "--banned-word") {
            options.bannedWords.push_back(value());
        } else if (arg == "--keep-alive" && Number(value(), 0, 86400, number)) {
            options.keepAliveInterval = std::chrono::seconds(number);
        } else if (arg == "--exit-after" && Number(value(), 0, 86400 * 7, number)) {
            exitAfter = number;
        } else if (arg == "--gp-data") {
            std::string text = value();
            cgiOptions.gpData.assign(text.begin(), text.end());
        } else if (arg == "--ads") {
            cgiOptions.ads.imageFolder = value();
        } else if (arg == "--sample-ads") {
            cgiOptions.ads.imageFolder = value();
            // Runs while options are still being parsed, so the images are written even if a later
            // argument is refused.
            if (!HttpCgi::WriteSampleAds(cgiOptions.ads.imageFolder)) {
                std::fprintf(stderr, "cannot write sample ads into %s\n", cgiOptions.ads.imageFolder.c_str());
                return 1;
            }
        } else if (arg == "--ad-ftp") {
            cgiOptions.ads.ftpSource = value();
        } else if (arg == "--ad-visible" && Number(value(), 0, 3600000, number)) {
            cgiOptions.ads.visibleMs = static_cast<int>(number);
        } else if (arg == "--ad-fault" && AdFault(value(), cgiOptions.ads)) {
        } else if (arg == "--service-file") {
            serviceFile = value();
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "bad option or value: %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }

    // Checked after the loop so that --members and --admin may come before or after --add-member.
    if (!addMember.empty()) {
        if (options.membersFile.empty()) {
            std::fprintf(stderr, "--add-member needs --members\n");
            return 2;
        }
        std::string password;
        // Takes the first line of stdin without its newline; end of input and an empty line are
        // both refused.
        if (!std::getline(std::cin, password) || password.empty()) {
            std::fprintf(stderr, "no password on stdin\n");
            return 2;
        }
        Members members(options.membersFile);
        std::string error;
        Member member;
        member.name = addMember;
        member.admin = admin;
        // The file is loaded before the member is added, and a failed load skips the add; error
        // holds the message of whichever step failed.
        if (!members.Load(&error) || !members.Add(member, password, &error)) {
            std::fprintf(stderr, "cannot add %s: %s\n", addMember.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }

    // The signals are taken by sigtimedwait below, so every thread must leave them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits its creator's mask, so this must come before the service and the cgi
    // are created. In a thread with the signals unblocked, SIGINT or SIGTERM would take its
    // default action and end the process without service.Stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Service service(options);
    std::string error;
    if (!service.Start(&error)) {
        std::fprintf(stderr, "vnw_fakeservice_server: %s\n", error.c_str());
        return 1;
    }
    HttpCgi cgi(cgiOptions);
    // Needs the port cgi took, and comes before the ports line, so whoever reads that line finds
    // the file already written.
    if (!serviceFile.empty()
        && !vnw::WriteFileAtomic(
            serviceFile, vnw::ServiceFileText("127.0.0.1", cgi.Port(), cgi.BaseUrl() + "/home"))) {
        std::fprintf(stderr, "vnw_fakeservice_server: cannot write %s\n", serviceFile.c_str());
        return 1;
    }
    std::printf("%s cgi=%u\n", service.PortsLine().c_str(), static_cast<unsigned>(cgi.Port()));
    // Stdout is fully buffered on a pipe; without the flush a parent process would not see the
    // ports while the server runs.
    std::fflush(stdout);

    // Without --exit-after the limit is 86400 * 365 = 31,536,000 seconds.
    timespec limit {exitAfter < 0 ? 86400 * 365 : exitAfter, 0};
    auto deadline = std::time(nullptr) + limit.tv_sec;
    for (;;) {
        int got = sigtimedwait(&signals, nullptr, &limit);
        // A signal number or a timeout (EAGAIN) ends the wait; only an interruption by some other
        // handled signal repeats it.
        if (got >= 0 || errno != EINTR)
            break;
        // Waits just the rest: interrupted 4 seconds into a limit of 10, it goes on for 6. The
        // clamp matters because a negative timeout is invalid.
        limit.tv_sec = std::max<time_t>(0, deadline - std::time(nullptr));
    }
    service.Stop();
    return 0;
}

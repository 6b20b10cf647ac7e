// The scripted user's answers: what a script may hold, and where its password may come from.
#include "api/ScriptedLobby.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

TEST(ScriptedLobby, ScriptsAreCheckedWhole)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Entries are parted by a semicolon or a newline, spaces around keys and values are dropped,
    // and a trailing separator is harmless. The refused rows each break one rule of an otherwise
    // good script.
    const Case cases[] = {
        {"member=alice;password-file=/tmp/pw;create=Duel;players=2;seats=3", true},
        {"member=bob\npassword-fd=5\njoin=Duel\napprove=no\nboxes=quiet\n", true},
        {"member=bob;password-fd=5;room=UDP Arena;results-server=127.0.0.1:8080", true},
        {" member = carol ; password-file = /tmp/pw ; ", true},
        {"member=alice;password=secret;create=Duel", false}, // never in the environment
        {"member=alice;create=Duel", false}, // no password source
        {"member=alice;password-file=/a;password-fd=3", false}, // two sources
        {"password-file=/tmp/pw;create=Duel", false}, // no member
        {"member=alice;password-file=/tmp/pw;create=A;join=B", false},
        {"member=alice;password-file=/tmp/pw;players=0", false},
        {"member=alice;password-file=/tmp/pw;approve=maybe", false},
        {"member=alice;password-file=/tmp/pw;results-server=nohost", false},
        {"member=alice;password-file=/tmp/pw;colour=blue", false},
        {"member=alice;password-file=/tmp/pw;create", false},
    };
    for (const Case& c : cases) {
        LobbyScript script;
        std::string error;
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the parser's
        // own message is printed with the failing text.
        EXPECT_EQ(ParseLobbyScript(c.text, script, &error), c.valid) << c.text << ": " << error;
        if (!c.valid) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    LobbyScript script;
    // The error pointer may be null. ASSERT stops here on failure, since the field checks below
    // would then look at a script that was not filled in.
    ASSERT_TRUE(ParseLobbyScript(
        "member=bob;password-fd=5;join=Duel;results-server=127.0.0.1:8080;approve=no", script, nullptr));
    EXPECT_EQ(script.member, "bob");
    EXPECT_EQ(script.passwordFd, 5);
    EXPECT_EQ(script.join, "Duel");
    // The server value is split at its colon into a host string and a numeric port.
    EXPECT_EQ(script.resultsHost, "127.0.0.1");
    EXPECT_EQ(script.resultsPort, 8080);
    EXPECT_FALSE(script.approve);
}

TEST(ScriptedLobby, PasswordFileMustBeTheUsersAlone)
{
    // The process id keeps test processes running at the same time from sharing one file.
    auto path = std::filesystem::temp_directory_path() / ("vnw-script-pw-" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream, so the text is on disk before it is read back.
        std::ofstream file(path);
        file << "s3cret\nsecond line\n";
    }
    LobbyScript script;
    script.member = "alice";
    script.passwordFile = path.string();
    struct Case {
        mode_t mode;
        bool accepted;
    };
    // Owner-only modes pass. One read bit for the group (0640) or for others (0604) is enough for
    // refusal.
    const Case cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0644, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string password, error;
        EXPECT_EQ(ReadScriptPassword(script, password, &error), c.accepted) << std::oct << c.mode;
        if (c.accepted) {
            EXPECT_EQ(password, "s3cret");
        }
    }
    std::filesystem::remove(path);
    std::string password, error;
    EXPECT_FALSE(ReadScriptPassword(script, password, &error)) << "a missing file";

    // A symbolic link is not followed.
    auto target = path;
    target += ".target";
    {
        std::ofstream file(target);
        file << "s3cret\n";
    }
    ::chmod(target.c_str(), 0600);
    // The target is a 0600 file with good content, so the refusal can come only from the link
    // itself.
    std::filesystem::create_symlink(target, path);
    EXPECT_FALSE(ReadScriptPassword(script, password, &error));
    std::filesystem::remove(path);
    std::filesystem::remove(target);
}

TEST(ScriptedLobby, PasswordFromADescriptorIsReadOnceAndClosed)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // 15 bytes are 9 of password, 2 of line end and 4 of rest. They fit in the pipe's buffer, so
    // the write does not wait for a reader.
    ASSERT_EQ(::write(fds[1], "pass word\r\nrest", 15), 15);
    ::close(fds[1]);
    LobbyScript script;
    script.member = "alice";
    // The reader takes over this end and closes it, so the test must not close it again.
    script.passwordFd = fds[0];
    std::string password, error;
    ASSERT_TRUE(ReadScriptPassword(script, password, &error)) << error;
    // The inner space belongs to the password; the carriage return goes with the line end.
    EXPECT_EQ(password, "pass word");
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the descriptor is closed";
}

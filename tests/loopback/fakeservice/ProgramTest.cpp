// vnw_fakeservice_server as a program: members added from the command line, the ports line, a
// log-on against it, and its end on a signal and on --exit-after.
#include "platform/ServiceAddresses.h"
#include "tools/fakeservice/PlainClient.h"

#include "protocol/MsgDef.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

using namespace fakeservice;
using namespace std::chrono_literals;

// Runs the server binary as a child process and checks it from outside, through its command line,
// stdin, stdout and exit status. Server spawns the child and holds its pid and the test's two pipe
// ends; Line fetches the first line of output and Parse turns it into the ports a test connects
// to. The test then talks to those ports over loopback, and SIGTERM or --exit-after ends the
// child. The pid is the state these steps share: Wait clears it once the child is reaped, which
// tells the destructor that nothing is left to kill.
extern char** environ;

namespace {

// The server as a child process with pipes on its stdin and stdout.
class Server {
public:
    explicit Server(std::vector<std::string> args)
    {
        int in[2], out[2];
        // Close-on-exec keeps all four pipe ends out of the child; the copies that adddup2 makes
        // as descriptors 0 and 1 lack the flag and stay open. If the child also held in[1],
        // closing m_in here would not give it end of file on stdin.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The path goes in before the pointers are taken, because an insert may move the strings.
        // The arguments "--exit-after", "0" become the path, "--exit-after", "0" and the null
        // pointer that ends argv.
        args.insert(args.begin(), VNW_FAKESERVICE_SERVER);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. With out[1] still open here, a read on m_out would
        // not report end of file after the child ended, and Line would wait out its whole limit.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Server()
    {
        // The pid is still set when a failed ASSERT leaves a test early. SIGKILL cannot be caught,
        // and the Wait after it reaps the child so that no zombie stays behind.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait(10s);
        }
        close(m_in);
        close(m_out);
    }

    // Closing the pipe after the text gives the child end of file, so a Server can be written to
    // once. Setting m_in to -1 keeps the destructor from closing a descriptor number that has been
    // reused since.
    void Write(const std::string& text)
    {
        EXPECT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(m_in);
        m_in = -1;
    }

    // The first line of stdout, within limit.
    std::string Line(std::chrono::milliseconds limit)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Reading one byte at a time leaves whatever follows the newline in the pipe. Each poll
        // gets what is left until the deadline, so slow output cannot stretch the total wait. On
        // time-out, end of file or error the text so far is returned, possibly empty.
        while (line.empty() || line.back() != '\n') {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p {m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return line;
            char ch;
            if (read(m_out, &ch, 1) != 1)
                return line;
            line += ch;
        }
        line.pop_back();
        return line;
    }

    // Call it before Wait has reported the end: m_pid is -1 from then on, which kill does not take
    // as a single process.
    void Signal(int signal) { kill(m_pid, signal); }

    // The exit status, or -1 when the process did not end within limit.
    int Wait(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                // A death by signal gives 128 plus the signal's number, as in a shell: an uncaught
                // SIGTERM (15) would give 143. The tests' 0 after SIGTERM therefore shows that the
                // server ended in its own way.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // A child's end is not an fd to poll: a short sleep between looks, bounded by limit.
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

// Splits the line at white space. The first word is stored under "tag", each later one is cut at
// its first '=', and a word without '=' is dropped. "fakeservice lobby=5000" gives tag
// "fakeservice" and lobby "5000"; an empty line gives an empty tag.
std::map<std::string, std::string> Parse(const std::string& line)
{
    std::map<std::string, std::string> values;
    std::istringstream words(line);
    std::string word;
    words >> word;
    values["tag"] = word;
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return values;
}

} // namespace

TEST(ServiceProgram, RunsAServiceAMemberLogsOnTo)
{
    char pattern[] = "/tmp/vnw-fakeservice-program-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string members = dir + "/members.txt";
    {
        // This run puts alice into the members file. It must have ended with 0 before the next
        // block starts a server on the same file.
        Server add({"--members", members, "--add-member", "alice"});
        add.Write("secret\n");
        EXPECT_EQ(add.Wait(20s), 0);
    }
    {
        Server server({"--members", members, "--room", "Only Room:3", "--exit-after", "60"});
        auto values = Parse(server.Line(20s));
        ASSERT_EQ(values["tag"], "fakeservice");
        // Stops the test here when the ports line lacks the lobby, since std::stoi below throws on
        // an empty string.
        ASSERT_FALSE(values["lobby"].empty());
        // Searching backwards from position 0 can match at the start alone, so "1:4000" passes and
        // "21:4000" does not.
        EXPECT_EQ(values["rooms"].rfind("1:", 0), 0u) << values["rooms"];

        PlainClient client(static_cast<uint16_t>(std::stoi(values["lobby"])));
        client.Send(MSG_LOG_ON, {Field::S(0, "alice"), Field::S(1, "secret")});
        auto reply = client.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->i.at(0), 0);
        auto room = client.WaitFor(MSG_ROOM_INFO);
        ASSERT_TRUE(room);
        EXPECT_EQ(room->s.at(0), "Only Room");
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(20s), 0);
    }
    {
        Server server({"--members", members, "--exit-after", "0"});
        EXPECT_EQ(server.Wait(20s), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServiceProgram, ServesTheBannerAndWritesTheServiceFileThatPointsAtIt)
{
    char pattern[] = "/tmp/vnw-fakeservice-ads-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir + "/ads");
    {
        // The temporary stream is flushed and closed at the end of this statement, so all 123
        // bytes are on disk before the server starts. The same number is expected back as Size00.
        std::ofstream(dir + "/ads/a.jpg", std::ios::binary) << std::string(123, 'x');
    }
    const std::string file = dir + "/service.ini";
    Server server({"--ads", dir + "/ads", "--service-file", file, "--exit-after", "60"});
    auto ports = Parse(server.Line(20s));
    ASSERT_FALSE(ports["cgi"].empty());

    vnw::Settings settings;
    // The file is read right after the ports line arrives, so the test relies on the server
    // writing it before it prints that line.
    ASSERT_TRUE(vnw::ApplyServiceFile(file, settings));
    EXPECT_EQ(settings.httpHost, "127.0.0.1");
    EXPECT_EQ(std::to_string(settings.httpPort), ports["cgi"]);
    EXPECT_EQ(settings.homePage, "http://127.0.0.1:" + ports["cgi"] + "/home");

    // The list as the banner asks for it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings.httpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /cgi-bin\\AdDriver.exe?user=&gp=QOR&sku=&machine= HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    // No length is looked at: the loop gathers the reply until the server closes the connection
    // and recv returns 0.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(reply.find("File00=a.jpg\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Size00=123\r\n"), std::string::npos) << reply;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20s), 0);
    std::filesystem::remove_all(dir);
}

// The tests' local FTP server (ftp_server.py on pyftpdlib) as a child process serving a folder
// on 127.0.0.1; not Running() when python3 or pyftpdlib is missing. The including target
// defines VNW_FTP_SERVER_SCRIPT.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class FtpServer {
public:
    explicit FtpServer(const std::string& root)
    {
        const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::string command = std::string(python) + " '" VNW_FTP_SERVER_SCRIPT "' '" + root + "' 2>/dev/null";
        m_pipe = ::popen(command.c_str(), "r");
        if (!m_pipe)
            return;
        char line[128] = {};
        if (!std::fgets(line, sizeof line, m_pipe))
            return;
        unsigned port = 0;
        long pid = 0;
        if (std::sscanf(line, "%u %ld", &port, &pid) == 2 && port > 0 && pid > 0) {
            m_port = static_cast<uint16_t>(port);
            m_pid = static_cast<pid_t>(pid);
        }
    }
    ~FtpServer()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    bool Running() const { return m_port != 0; }
    std::string Url(const std::string& path) const
    {
        return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
    }
    uint16_t Port() const { return m_port; }

private:
    std::FILE* m_pipe = nullptr;
    uint16_t m_port = 0;
    pid_t m_pid = 0;
};

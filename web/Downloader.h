// CFileDownloader: downloads one URL into one local file on a worker thread of its own, by HTTP
// (a GET with a query string) or by FTP (with a user name and password, or anonymously), and
// lets its owner poll the progress, stop it and take over the written file.
//
// The file is written as "<name>.part" beside its final name and renamed only when the owner
// takes a finished download (DetachFile); a download that fails or is never taken leaves
// nothing under the final name. The caller holds a use of the internet functions (LoadWinInet)
// for the life of the downloader.
//
// Threads: the owner calls every member from one thread. The worker and the owner share the
// DownloadStatus block (held by both through shared ownership) and exchange its fields under
// the named mutex whose name is the URL, so two downloaders of one URL exclude each other's
// status updates. bAbort is atomic, so a stop that cannot get the mutex still reaches the worker.
#pragma once

#include "platform/NamedMutex.h"
#include "platform/WorkerThread.h"
#include "web/VFile.h"
#include "web/VInternet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The HTTP splitter's parts: whole URL, scheme, server, folder, file; and the port after the
// server's ":" (0 when none).
struct HttpUrlParts {
    std::string whole;
    std::string scheme;
    std::string server;
    std::string folder;
    std::string file;
    INTERNET_PORT port = 0;
};

// The FTP splitter's parts: whole URL, server, folder, file; and the port (0 when none).
struct FtpUrlParts {
    std::string whole;
    std::string server;
    std::string folder;
    std::string file;
    INTERNET_PORT port = 0;
};

BOOL SplitHttpURL(const char* url, HttpUrlParts* parts);
BOOL SplitFtpURL(const char* url, FtpUrlParts* parts);

// The block that the owner and the worker share. The status is exchanged under pMutex; its
// fields are atomic as well, so the few writes made when the mutex cannot be had (a stop, a
// failing worker) are still safe.
struct DownloadStatus {
    std::shared_ptr<vnw::NamedMutex> pMutex;
    std::atomic<int> nPercent {0};
    std::atomic<BOOL> bRunning {FALSE};
    std::atomic<BOOL> bDone {FALSE};
    std::atomic<BOOL> bAbort {FALSE};
    std::shared_ptr<vnw::LocalFile> pFile;
    std::string szURL;
    std::string szQuery;
    std::string szUserName;
    std::string szPassword;
    std::atomic<uint32_t> exitCode {vnw::WorkerThread::kStillActive};

    // The worker's session handle, which a stop closes to cancel what the worker waits for.
    std::mutex cancelMutex;
    HINTERNET hCancel = nullptr;
    bool cancelled = false; // under cancelMutex
};

class CFileDownloader {
public:
    explicit CFileDownloader(const char* url = nullptr, const char* directory = nullptr,
        const char* fileName = nullptr, const char* query = nullptr, const char* userName = nullptr,
        const char* password = nullptr);
    virtual ~CFileDownloader();
    CFileDownloader(const CFileDownloader&) = delete;
    CFileDownloader& operator=(const CFileDownloader&) = delete;

    void SetURL(const char* url);
    void SetDirectory(const char* directory);
    void SetFileName(const char* fileName);
    void SetQuery(const char* query);
    void SetUserName(const char* userName);
    void SetPassword(const char* password);

    // Creates the mutex, the local file and the worker; a failure leaves the download not
    // running.
    void Start();
    void GetStatus(int* running, int* done, uint16_t* percent);
    void Stop(uint32_t timeoutMs);
    // Flushes a finished download, gives it its final name and hands it over; null when the
    // download has not finished or the file cannot be renamed.
    std::shared_ptr<vnw::LocalFile> DetachFile();

    // The worker's exit code: 0 success, 1 failure, 259 while it runs (tests).
    uint32_t GetExitCode() const;
    bool GetAbortFlag() const { return m_status && m_status->bAbort.load(); }

    static uint32_t HttpThreadProc(std::shared_ptr<DownloadStatus> status);
    static uint32_t FtpThreadProc(std::shared_ptr<DownloadStatus> status);
    static uint32_t FtpLoginThreadProc(std::shared_ptr<DownloadStatus> status);

    std::string m_strURL;
    std::string m_strDirectory;
    std::string m_strFileName;
    std::string m_strQuery;
    std::string m_strUserName;
    std::string m_strPassword;
    std::shared_ptr<vnw::LocalFile> m_pFile;
    uint16_t m_wPercent = 0;
    BOOL m_bRunning = TRUE;
    BOOL m_bDone = FALSE;
    std::unique_ptr<vnw::WorkerThread> m_pThread;
    std::shared_ptr<DownloadStatus> m_status;
    HttpUrlParts m_urlParts;

private:
    // Ends the worker the hard way: Cancel, and exit code 1.
    void Terminate();
    // Abort flag set and the worker's internet handles closed, so a blocked read ends now.
    void Cancel();
    void DiscardStart();

    std::string m_strPartPath; // the file being written
    std::string m_strFinalPath; // its name once taken over
};

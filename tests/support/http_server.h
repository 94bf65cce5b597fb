#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: serves set bodies by path, answers 404
// otherwise, resumes a body from where a `Range: bytes=N-` header asks (curl's -C -), and
// records every request target it received, with the range asked for, the body bytes sent and
// the user agent.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        // When set, the response announces the whole body but the connection is closed after
        // this many bytes of it.
        long long cutAfter = -1;
        // With cutAfter: instead of closing, the connection is held open with nothing more
        // sent, until the client gives up or the server ends.
        bool stall = false;
        // When set, the body is sent in pieces of `pieceBytes` this many milliseconds apart: a
        // slow download, that takes its time whoever waits for it, or a trickle.
        int pieceDelayMs = 0;
        size_t pieceBytes = 16 * 1024;
        // When set, the head names no length: the end of the connection ends the body.
        bool noLength = false;
        // When set, a Range header is ignored and the whole body is sent with the status above,
        // as a server that cannot resume downloads does. Otherwise a route of status 200 answers
        // `Range: bytes=N-` with 206 and the body from N, or with 416 and no body when N is not
        // below the body's length; cutAfter, stall and the pieces then apply to the bytes of
        // that answer.
        bool ignoreRanges = false;
        // When set, the request is read and nothing is ever answered: the connection is held
        // open, as by a server that hangs, until the client gives up or the server ends.
        bool silent = false;
    };

    // What the server made of a request: its target, the N of its `Range: bytes=N-` header (-1
    // without one, or with a range of another form, which is answered as if there were none),
    // how many bytes of body have gone out in the answer, and its User-Agent header (empty
    // without one).
    struct ServedRequest {
        std::string target;
        long long rangeFrom = -1;
        long long bytesSent = 0;
        std::string userAgent;
    };

    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + `path` (which begins with '/').
    std::string Url(const std::string& path) const;

    void Serve(const std::string& path, Response response);
    void Serve(const std::string& path, const std::string& body) { Serve(path, Response{200, body}); }
    std::vector<std::string> Requests() const;
    // Every request in the order received; a body's bytes are counted as each piece is sent.
    std::vector<ServedRequest> Served() const;

private:
    void Run();
    void Handle(uintptr_t client);
    void HoldOpen(uintptr_t client);

    uintptr_t m_listener;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::map<std::string, Response> m_routes;
    std::vector<std::string> m_requests;
    std::vector<ServedRequest> m_served;
    std::thread m_thread;
};

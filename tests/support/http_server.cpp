#include "tests/support/http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

namespace {
struct WinsockStart {
    WinsockStart()
    {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockStart() { ::WSACleanup(); }
};

// Whether `s` becomes ready to be read (or written) within a few seconds. A client that stops
// reading or sending, such as a download tool that gave up on an answer and ended, must not
// hold the server's one thread: under Wine a blocking send to a socket whose reader has gone
// can wait for ever, so client sockets are non-blocking and every wait is a select with a
// time-out.
bool Ready(SOCKET s, bool forWriting)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{5, 0};
    return ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr,
                    &timeout) > 0;
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        if (!Ready(s, true))
            return false;
        int sent = ::send(s, data, static_cast<int>(std::min<size_t>(size, 64 * 1024)), 0);
        if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

CHttpServer::CHttpServer()
{
    static WinsockStart winsock;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 64) != 0) {
        ::closesocket(listener);
        throw std::runtime_error("bind/listen failed");
    }
    int length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_listener = listener;
    m_thread = std::thread([this] { Run(); });
}

CHttpServer::~CHttpServer()
{
    m_stop = true;
    m_thread.join();
    ::closesocket(static_cast<SOCKET>(m_listener));
}

std::string CHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CHttpServer::Serve(const std::string& path, Response response)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_routes[path] = std::move(response);
}

std::vector<std::string> CHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

void CHttpServer::Run()
{
    SOCKET listener = static_cast<SOCKET>(m_listener);
    while (!m_stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval timeout{0, 50 * 1000};
        if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0)
            continue;
        SOCKET client = ::accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        u_long nonBlocking = 1;
        ::ioctlsocket(client, FIONBIO, &nonBlocking);
        Handle(client);
        ::shutdown(client, SD_SEND);
        ::closesocket(client);
    }
}

void CHttpServer::Handle(uintptr_t socketValue)
{
    SOCKET client = static_cast<SOCKET>(socketValue);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        if (!Ready(client, false))
            return;
        int got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
    }
    // "GET /path HTTP/1.1"
    std::string::size_type first = request.find(' ');
    std::string::size_type second = request.find(' ', first + 1);
    std::string target = first == std::string::npos || second == std::string::npos
                             ? std::string()
                             : request.substr(first + 1, second - first - 1);
    Response response;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(target);
        auto found = m_routes.find(target);
        if (found != m_routes.end())
            response = found->second;
        else
            response = Response{404, "<html><body>404 Not Found</body></html>\n"};
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       Reason(response.status) + "\r\nContent-Type: application/octet-stream" +
                       (response.noLength ? std::string()
                                          : "\r\nContent-Length: " +
                                                std::to_string(response.body.size())) +
                       "\r\nConnection: close\r\n\r\n";
    SendAll(client, head.data(), head.size());
    size_t bodySize = response.body.size();
    if (response.cutAfter >= 0 && static_cast<size_t>(response.cutAfter) < bodySize)
        bodySize = static_cast<size_t>(response.cutAfter);
    if (response.pieceDelayMs > 0) {
        const size_t piece = std::max<size_t>(response.pieceBytes, 1);
        for (size_t sent = 0; sent < bodySize && !m_stop; sent += piece) {
            if (!SendAll(client, response.body.data() + sent, std::min(piece, bodySize - sent)))
                return;
            ::Sleep(static_cast<DWORD>(response.pieceDelayMs));
        }
    } else {
        SendAll(client, response.body.data(), bodySize);
    }
    if (response.stall && bodySize < response.body.size())
        HoldOpen(socketValue);
}

void CHttpServer::HoldOpen(uintptr_t socketValue)
{
    SOCKET client = static_cast<SOCKET>(socketValue);
    char buffer[512];
    while (!m_stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        timeval timeout{0, 50 * 1000};
        const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
        if (ready < 0)
            return;
        // Readable with nothing to read: the client has closed its end.
        if (ready > 0 && ::recv(client, buffer, sizeof(buffer), 0) <= 0)
            return;
    }
}

/*
 * Answers HTTP requests from one background thread, one connection at a time, while a test's own
 * thread sets the routes and reads the records. The constructor binds a loopback port and starts
 * the thread; Run accepts a client, Handle reads its request head, records it, picks the route and
 * sends the answer, and Run then closes the connection. The routes, the request targets and the
 * served records are shared between the threads and guarded by one mutex. The stop flag is atomic
 * and is polled by the loops that wait for long, so that the destructor can join the thread.
 */
#include "tests/support/http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <optional>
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
    // select overwrites the set and Winsock ignores its first argument, so the set is built afresh
    // for every call and 0 is passed.
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{5, 0};
    return ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr,
                    &timeout) > 0;
}

// With `progress`, called with the count of each part of `data` as it goes out.
template <typename Progress>
bool SendAll(SOCKET s, const char* data, size_t size, Progress progress)
{
    while (size > 0) {
        if (!Ready(s, true))
            return false;
        // The cap of 64 KiB keeps the size within an int and makes a large body go out in parts,
        // each counted as it leaves.
        int sent = ::send(s, data, static_cast<int>(std::min<size_t>(size, 64 * 1024)), 0);
        // A socket that select called writable can still refuse the data; that is no failure, so
        // the wait starts again with nothing counted.
        if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (sent <= 0)
            return false;
        progress(static_cast<size_t>(sent));
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    return SendAll(s, data, size, [](size_t) {});
}

// The value of the request head's header `name` (lower case; the header's name in any case),
// without the blanks around it; nothing without one.
std::optional<std::string> HeaderValue(const std::string& head, const std::string& name)
{
    // The search starts at the first line break, which skips the request line. Each header line
    // must end in a line break to be seen, so the caller keeps the one after the last header.
    std::string::size_type line = head.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        const std::string::size_type end = head.find("\r\n", line);
        const std::string::size_type colon = head.find(':', line);
        if (end == std::string::npos)
            return std::nullopt;
        // The colon is searched for in the whole rest of the head, so a line without one finds a
        // later line's colon; comparing it with the line's end gives such a line an empty name.
        std::string header = colon < end ? head.substr(line, colon - line) : std::string();
        std::transform(header.begin(), header.end(), header.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (header == name) {
            std::string value = head.substr(colon + 1, end - colon - 1);
            const std::string::size_type first = value.find_first_not_of(" \t");
            const std::string::size_type last = value.find_last_not_of(" \t");
            return first == std::string::npos ? std::string()
                                               : value.substr(first, last - first + 1);
        }
        line = end;
    }
    return std::nullopt;
}

// The N of the request head's `Range: bytes=N-` header, or -1 without one or with a range of
// another form. An N too large to count is kept as a number past any body.
long long RangeFrom(const std::string& head)
{
    // 2^62 leaves room in a long long, so the count below cannot overflow.
    const long long past = 1LL << 62;
    const std::optional<std::string> range = HeaderValue(head, "range");
    if (!range)
        return -1;
    const std::string& value = *range;
    const std::string unit = "bytes=";
    // At least one digit and the closing dash must follow the unit: "bytes=5-" passes with 5,
    // while "bytes=-500" and "bytes=0-99" end in a digit and give -1.
    if (value.compare(0, unit.size(), unit) != 0 || value.size() < unit.size() + 2 ||
        value.back() != '-')
        return -1;
    long long from = 0;
    for (size_t i = unit.size(); i + 1 < value.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(value[i])))
            return -1;
        // The limit is tested before multiplying, so from * 10 + 9 never exceeds `past`; once
        // reached, `past` stays whatever digits follow.
        from = from > (past - 9) / 10 ? past : from * 10 + (value[i] - '0');
    }
    return from;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

CHttpServer::CHttpServer()
{
    // Winsock is started once, by the first server made, and stays up for later ones until the
    // process ends.
    static WinsockStart winsock;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so servers can run side by side; getsockname
    // below reads back which one it was.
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
    // Started last, because Run reads the listener at once and the members must be set by then.
    m_thread = std::thread([this] { Run(); });
}

CHttpServer::~CHttpServer()
{
    m_stop = true;
    // The join comes before the listener is closed, since the thread may still be waiting on it.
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
    // A second call for the same path replaces the route, also while the server runs; an answer
    // already under way keeps its own copy.
    m_routes[path] = std::move(response);
}

std::vector<std::string> CHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<CHttpServer::ServedRequest> CHttpServer::Served() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_served;
}

void CHttpServer::Run()
{
    SOCKET listener = static_cast<SOCKET>(m_listener);
    while (!m_stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        // The wait is cut to 50 ms so that a stop is noticed soon even when no client comes.
        timeval timeout{0, 50 * 1000};
        if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0)
            continue;
        SOCKET client = ::accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        u_long nonBlocking = 1;
        ::ioctlsocket(client, FIONBIO, &nonBlocking);
        // However Handle returns, the connection is closed right after it; that close is what ends
        // a body sent without a length or cut short.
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
    // Two characters past the start of the blank line's marker keep the line break of the last
    // header, which HeaderValue needs.
    const std::string requestHead = request.substr(0, request.find("\r\n\r\n") + 2);
    const long long rangeFrom = RangeFrom(requestHead);
    Response response;
    size_t served;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(target);
        // Records are only appended, so this index stays right for counting the bytes later.
        served = m_served.size();
        m_served.push_back(ServedRequest{target, rangeFrom, 0,
                                         HeaderValue(requestHead, "user-agent").value_or("")});
        auto found = m_routes.find(target);
        if (found != m_routes.end())
            response = found->second;
        else
            response = Response{404, "<html><body>404 Not Found</body></html>\n"};
    }
    if (response.silent) {
        HoldOpen(socketValue);
        return;
    }
    // The answer: the route's status and its whole body, or its part from the range asked for.
    const size_t length = response.body.size();
    const bool ranges = response.status == 200 && !response.ignoreRanges;
    int status = response.status;
    size_t begin = 0;
    std::string rangeHeaders = ranges ? "\r\nAccept-Ranges: bytes" : "";
    if (ranges && rangeFrom >= 0 && static_cast<unsigned long long>(rangeFrom) >= length) {
        status = 416;
        begin = length;
        rangeHeaders = "\r\nContent-Range: bytes */" + std::to_string(length);
    } else if (ranges && rangeFrom >= 0) {
        // With 10 bytes, "bytes=4-" gives 206, "bytes 4-9/10" and a Content-Length of 6.
        status = 206;
        begin = static_cast<size_t>(rangeFrom);
        rangeHeaders = "\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
                       std::to_string(length - 1) + "/" + std::to_string(length);
    }
    const char* body = response.body.data() + begin;
    const size_t answerSize = length - begin;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                       "\r\nContent-Type: application/octet-stream" +
                       (response.noLength
                            ? std::string()
                            : "\r\nContent-Length: " + std::to_string(answerSize)) +
                       rangeHeaders + "\r\nConnection: close\r\n\r\n";
    SendAll(client, head.data(), head.size());
    size_t bodySize = answerSize;
    // Only the bytes sent are cut; the head has already announced the full answer, so the client
    // can see that some are missing.
    if (response.cutAfter >= 0 && static_cast<size_t>(response.cutAfter) < bodySize)
        bodySize = static_cast<size_t>(response.cutAfter);
    const auto count = [this, served](size_t bytes) {
        // Locked for each part, so Served can show the progress of a download still running.
        std::lock_guard<std::mutex> lock(m_lock);
        m_served[served].bytesSent += static_cast<long long>(bytes);
    };
    if (response.pieceDelayMs > 0) {
        // At least one byte a piece, or the loop would never advance. A body of 40 KiB in pieces
        // of 16 KiB goes out as 16, 16 and 8.
        const size_t piece = std::max<size_t>(response.pieceBytes, 1);
        for (size_t sent = 0; sent < bodySize && !m_stop; sent += piece) {
            if (!SendAll(client, body + sent, std::min(piece, bodySize - sent), count))
                return;
            ::Sleep(static_cast<DWORD>(response.pieceDelayMs));
        }
    } else {
        SendAll(client, body, bodySize, count);
    }
    if (response.stall && bodySize < answerSize)
        HoldOpen(socketValue);
}

// Keeps the server's only thread until the client closes or the server stops, so other clients
// wait meanwhile. Anything the client still sends is read and dropped.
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

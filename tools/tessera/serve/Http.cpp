#include "Http.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tessera::cli::serve {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client gone is an error, not SIGPIPE
#endif

constexpr size_t kHeadLimit = 16384;
// A client that sends nothing for this long is dropped.
constexpr int kReadTimeoutSeconds = 60;
constexpr int kMostExchanges = 64;

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

std::string Exchange::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

std::string Exchange::Param(const std::string& name) const {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    size_t eq = pair.find('=');
    if (Decode(pair.substr(0, eq)) == name) return eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return "";
}

bool Exchange::ReadRequest() {
  char buf[4096];
  size_t headEnd;
  while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    if (m_buffer.size() > kHeadLimit) return false;
    int n = recv(static_cast<Socket>(m_socket), buf, sizeof buf, 0);
    if (n <= 0) return false;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
  std::string head = m_buffer.substr(0, headEnd);
  m_buffer.erase(0, headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0) return false;
  method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? "" : target.substr(q + 1);
  size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(at, end - at);
    size_t colon = h.find(':');
    if (colon == std::string::npos) return false;
    std::string name = Lower(Trim(h.substr(0, colon)));
    // A repeated Host, Origin or length could be read one way here and another elsewhere.
    if (headers.count(name) && (name == "host" || name == "origin" || name == "content-length")) return false;
    headers[name] = Trim(h.substr(colon + 1));
    at = end + 2;
  }
  std::string length = Header("content-length");
  if (!length.empty()) {
    if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) return false;
    contentLength = std::stoll(length);
  }
  return true;
}

bool Exchange::ReadBody(const std::function<bool(const char*, size_t)>& take) {
  uint64_t left = contentLength < 0 ? 0 : static_cast<uint64_t>(contentLength);
  if (!m_buffer.empty()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
    if (n && !take(m_buffer.data(), n)) return false;
    left -= n;
    // A pass code's body comes in the same read as the head: no copy of it stays behind.
    std::fill(m_buffer.begin(), m_buffer.end(), '\0');
    m_buffer.clear();
  }
  static thread_local char buf[65536];
  while (left > 0) {
    int want = static_cast<int>(std::min<uint64_t>(left, sizeof buf));
    int n = recv(static_cast<Socket>(m_socket), buf, want, 0);
    if (n <= 0) return false;
    left -= static_cast<uint64_t>(n);
    if (!take(buf, static_cast<size_t>(n))) return false;
  }
  return true;
}

bool Exchange::ReadSmallBody(std::string* body, size_t limit) {
  if (contentLength > static_cast<int64_t>(limit)) return false;
  return ReadBody([&](const char* d, size_t n) {
    body->append(d, n);
    return true;
  });
}

bool Exchange::Send(const char* data, size_t size) {
  while (size > 0) {
    int n = send(static_cast<Socket>(m_socket), data, static_cast<int>(std::min<size_t>(size, 1 << 20)), kSendFlags);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Exchange::Head(int code, const std::string& contentType, const std::string& lengthHeader,
                    const std::map<std::string, std::string>& extra) {
  status = code;
  answered = true;
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n";
  head += "Content-Type: " + contentType + "\r\n" + lengthHeader + "\r\n";
  head += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  head += "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n";
  for (const auto& h : extra) head += h.first + ": " + h.second + "\r\n";
  head += "\r\n";
  return Send(head.data(), head.size());
}

bool Exchange::Answer(int code, const std::string& contentType, const std::string& body,
                      const std::map<std::string, std::string>& extra) {
  return Head(code, contentType, "Content-Length: " + std::to_string(body.size()), extra) &&
         Send(body.data(), body.size());
}

bool Exchange::BeginBody(int code, const std::string& contentType, uint64_t length,
                         const std::map<std::string, std::string>& extra) {
  return Head(code, contentType, "Content-Length: " + std::to_string(length), extra);
}

bool Exchange::BeginChunks(int code, const std::string& contentType, const std::map<std::string, std::string>& extra) {
  return Head(code, contentType, "Transfer-Encoding: chunked", extra);
}

bool Exchange::Chunk(const std::string& data) {
  if (data.empty()) return true;
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size + data + "\r\n";
  return Send(out.data(), out.size());
}

bool Exchange::EndChunks() { return Send("0\r\n\r\n", 5); }

HttpServer::~HttpServer() {
  if (m_listen != -1) CloseSocket(m_listen);
  Drain(5);  // exchanges still running hold this object
}

void HttpServer::Drain(int seconds) {
  for (int i = 0; i < seconds * 20 && m_running > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool HttpServer::Listen(const std::string& host, int port, std::string* why) {
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    *why = "cannot start Windows sockets";
    return false;
  }
#else
  signal(SIGPIPE, SIG_IGN);
#endif
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
  if (s == INVALID_SOCKET) {
#else
  if (s < 0) {
#endif
    *why = "cannot make a socket";
    return false;
  }
  m_listen = static_cast<intptr_t>(s);
#ifndef _WIN32
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 64) != 0) {
    *why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  m_port = ntohs(sa.sin_port);
  return true;
}

void HttpServer::Serve(const Handler& handler) {
  const Socket listening = static_cast<Socket>(m_listen);
  while (!m_stop) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listening, &ready);
    timeval tv{0, 200000};
    if (select(static_cast<int>(listening) + 1, &ready, nullptr, nullptr, &tv) <= 0) continue;
    Socket c = accept(listening, nullptr, nullptr);
#ifdef _WIN32
    if (c == INVALID_SOCKET) continue;
    DWORD timeout = kReadTimeoutSeconds * 1000;
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
    if (c < 0) continue;
    timeval timeout{kReadTimeoutSeconds, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
    // Each exchange holds a thread: past this many at once, new ones are turned away.
    if (m_running >= kMostExchanges) {
      CloseSocket(static_cast<intptr_t>(c));
      continue;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ++m_running;
    std::thread([this, c, handler] {
      {
        Exchange e(static_cast<intptr_t>(c));
        if (e.ReadRequest()) handler(e);
      }
#ifdef _WIN32
      shutdown(c, SD_SEND);
#else
      shutdown(c, SHUT_WR);
#endif
      CloseSocket(static_cast<intptr_t>(c));
      --m_running;
    }).detach();
  }
}

}  // namespace tessera::cli::serve

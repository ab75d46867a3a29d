#ifdef _WIN32
#define _CRT_RAND_S  // declares rand_s, the C runtime's call of the system's random source
#endif
#include "Guard.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tessera::cli::serve {

std::string NewToken() {
  unsigned char bytes[32];
#ifdef _WIN32
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    unsigned int v = 0;
    if (rand_s(&v) != 0) return "";
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
#else
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return "";
#endif
  std::string hex;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

bool SameToken(const std::string& given, const std::string& token) {
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differ == 0;
}

bool ParseListen(const std::string& text, ListenAddress* address, std::string* why) {
  size_t colon = text.rfind(':');
  *why = "--listen takes ADDR:PORT, an IPv4 address and a port from 0 (any free one) to 65535, such as "
         "127.0.0.1:8080";
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string port = text.substr(colon + 1), host = text.substr(0, colon);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int n = std::atoi(port.c_str());
  in_addr a{};
  if (n > 65535 || inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  address->host = host;
  address->port = n;
  why->clear();
  return true;
}

bool IsLoopback(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

Guard::Guard(const std::string& host, int port, std::string token) : m_token(std::move(token)) {
  const std::string p = ":" + std::to_string(port);
  m_hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
  if (host != "127.0.0.1") m_hosts.push_back(host + p);
}

std::string Guard::Check(const std::string& hostHeader, const std::string& origin, const std::string& fetchSite,
                         const std::string& token) const {
  bool known = false;
  for (const std::string& h : m_hosts) known = known || hostHeader == h;
  if (!known) return "the request names another host (" + hostHeader.substr(0, 80) + ")";
  if (!origin.empty()) {
    bool same = false;
    for (const std::string& h : m_hosts) same = same || origin == "http://" + h;
    if (!same) return "the request comes from another origin (" + origin.substr(0, 80) + ")";
  }
  if (fetchSite == "cross-site" || fetchSite == "same-site") return "the request comes from another site";
  if (!SameToken(token, m_token)) return "the request does not carry this run's token";
  return "";
}

}  // namespace tessera::cli::serve

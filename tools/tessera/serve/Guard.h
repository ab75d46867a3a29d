// What stands between tessera serve and the web: the per-run token, the
// names the server answers to (against DNS rebinding), the origins it takes
// requests from (against cross-site requests), and the address it listens on.
#pragma once

#include <string>
#include <vector>

namespace tessera::cli::serve {

// 32 random bytes as 64 hex digits, from the system's source of randomness;
// empty when there is none.
std::string NewToken();
// Whether `given` is the token, compared in time independent of where they differ.
bool SameToken(const std::string& given, const std::string& token);

struct ListenAddress {
  std::string host;  // an IPv4 address
  int port = 0;      // 0: the system chooses a free one
};
// ADDR:PORT, as 127.0.0.1:8080 or 0.0.0.0:0; false, with why, when it is none.
bool ParseListen(const std::string& text, ListenAddress* address, std::string* why);
bool IsLoopback(const std::string& host);

// The Host and Origin checks of every request, for a server on `host`:`port`.
class Guard {
 public:
  Guard(const std::string& host, int port, std::string token);
  // Why the request is refused (403), or empty. `origin` and `fetchSite`
  // are empty when the request has no such header.
  std::string Check(const std::string& hostHeader, const std::string& origin, const std::string& fetchSite,
                    const std::string& token) const;
  const std::string& Token() const { return m_token; }

 private:
  std::vector<std::string> m_hosts;  // host:port as a browser names it in Host
  std::string m_token;
};

}  // namespace tessera::cli::serve

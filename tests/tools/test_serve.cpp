// tessera serve's guard: the listen address, the token, and the Host and
// Origin checks of every request.
#include <gtest/gtest.h>

#include "serve/Guard.h"

using tessera::cli::serve::Guard;
using tessera::cli::serve::ListenAddress;

// A port is required and must lie in 0 to 65535; the host must be four numbers, not a name.
// "0000080" is refused for its form, since its value would fit. For a refused row only the reason
// is checked, not what is left in the address.
TEST(ServeGuardTest, ListenAddresses) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } rows[] = {
      {"127.0.0.1:0", true, "127.0.0.1", 0},       {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},   {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},                {":8080", false, "", 0},
      {"localhost:8080", false, "", 0},            {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},             {"127.0.0.1", false, "", 0},
      {"1.2.3.4.5:80", false, "", 0},              {"127.0.0.1:0000080", false, "", 0},
  };
  for (const Row& r : rows) {
    ListenAddress a;
    std::string why;
    EXPECT_EQ(tessera::cli::serve::ParseListen(r.text, &a, &why), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(a.host, r.host) << r.text;
      EXPECT_EQ(a.port, r.port) << r.text;
    } else {
      EXPECT_FALSE(why.empty()) << r.text;
    }
  }
  EXPECT_TRUE(tessera::cli::serve::IsLoopback("127.0.0.1"));
  EXPECT_TRUE(tessera::cli::serve::IsLoopback("127.1.2.3"));
  EXPECT_FALSE(tessera::cli::serve::IsLoopback("0.0.0.0"));
  EXPECT_FALSE(tessera::cli::serve::IsLoopback("128.0.0.1"));
}

TEST(ServeGuardTest, TokensAreFreshAndComparedWhole) {
  std::string a = tessera::cli::serve::NewToken(), b = tessera::cli::serve::NewToken();
  // 64 hexadecimal digits can hold 32 bytes. The lower-case alphabet is part of what is checked.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(tessera::cli::serve::SameToken(a, a));
  // A token cut short by one digit or longer by one must fail, so a comparison over the shorter
  // length alone would not do.
  EXPECT_FALSE(tessera::cli::serve::SameToken(a.substr(0, 63), a));
  EXPECT_FALSE(tessera::cli::serve::SameToken(a + "0", a));
  EXPECT_FALSE(tessera::cli::serve::SameToken("", ""));  // no token is never the token
}

TEST(ServeGuardTest, HostOriginAndSite) {
  // The rows keep pointers into this string and to the two guards, so all three are declared
  // before the table and outlive it.
  const std::string token(64, 'a');
  Guard loopback("127.0.0.1", 8080, token), wide("192.0.2.7", 8080, token);
  struct Row {
    const Guard* guard;
    const char *host, *origin, *site, *token;
    bool ok;
  } rows[] = {
      {&loopback, "127.0.0.1:8080", "", "", token.c_str(), true},
      {&loopback, "localhost:8080", "http://localhost:8080", "same-origin", token.c_str(), true},
      {&loopback, "[::1]:8080", "", "none", token.c_str(), true},
      {&loopback, "127.0.0.1:8080", "http://127.0.0.1:8080", "", token.c_str(), true},
      {&loopback, "127.0.0.1:8081", "", "", token.c_str(), false},
      {&loopback, "attacker.example:8080", "", "", token.c_str(), false},  // a rebound name
      {&loopback, "127.0.0.1", "", "", token.c_str(), false},
      {&loopback, "", "", "", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "https://127.0.0.1:8080", "", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "http://attacker.example", "", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "null", "", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "", "cross-site", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "", "same-site", token.c_str(), false},
      {&loopback, "127.0.0.1:8080", "", "", "", false},
      {&loopback, "192.0.2.7:8080", "", "", token.c_str(), false},
      {&wide, "192.0.2.7:8080", "http://192.0.2.7:8080", "", token.c_str(), true},
      {&wide, "127.0.0.1:8080", "", "", token.c_str(), true},
  };
  for (const Row& r : rows) {
    // Check returns the reason for a refusal, so an empty string means the request may pass.
    EXPECT_EQ(r.guard->Check(r.host, r.origin, r.site, r.token).empty(), r.ok)
        << r.host << " " << r.origin << " " << r.site;
  }
}

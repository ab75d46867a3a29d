#include "PassCode.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tessera::cli {

std::string ReadSecret(const std::string& prompt) {
  std::string text;
  if (isatty(0)) {
    std::fprintf(stderr, "%s", prompt.c_str());
    termios old{}, quiet{};
    tcgetattr(0, &old);
    quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &quiet);
    std::getline(std::cin, text);
    tcsetattr(0, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  } else {
    std::getline(std::cin, text);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace tessera::cli

#include "PassCode.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Interrupt.h"
#include "Text.h"

namespace tessera::cli {

namespace {
std::deque<std::string>* g_supplied = nullptr;
}  // namespace

void SupplySecrets(std::deque<std::string>* secrets) { g_supplied = secrets; }
bool SecretsSupplied() { return g_supplied != nullptr; }

bool ReadKeptLine(std::istream& in, std::string* line) {
  line->clear();
  bool any = false;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
    if (line->size() > kPassCodeReadBytes) return true;
  }
  return any;
}

std::optional<std::string> ReadSecret(const std::string& prompt) {
  if (g_supplied) {
    if (g_supplied->empty()) return std::nullopt;
    std::string& front = g_supplied->front();
    std::string text = front;
    std::fill(front.begin(), front.end(), '\0');  // a short string's bytes would stay behind a move
    g_supplied->pop_front();
    return text;
  }
  std::string text;
  bool got;
  if (isatty(0)) {
    std::fprintf(stderr, "%s", prompt.c_str());
    {
      EchoOff quiet;
      got = static_cast<bool>(ReadKeptLine(std::cin, &text));
    }
    std::fprintf(stderr, "\n");
  } else {
    got = static_cast<bool>(ReadKeptLine(std::cin, &text));
    // A last line without its line break still counts.
    if (!got && !text.empty()) got = true;
  }
  if (!got) return std::nullopt;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string PassCodeProblem(const std::string& code) {
  if (code.empty()) return "the pass code is empty";
  if (code.size() > kPassCodeReadBytes) {
    return "the pass code is more than " + std::to_string(kPassCodeReadBytes) + " bytes long; the camera keeps at most " +
           std::to_string(kPassCodeMaxBytes) + " bytes";
  }
  if (code.find('\0') != std::string::npos) return "the pass code holds a NUL byte";
  if (!IsValidUtf8(code)) return "the pass code is not valid UTF-8";
  if (HasControlCharacter(code)) return "the pass code holds a control character";
  if (code.size() > kPassCodeMaxBytes)
    return "the pass code is " + std::to_string(code.size()) + " bytes long; the camera keeps at most " +
           std::to_string(kPassCodeMaxBytes) + " bytes";
  return "";
}

}  // namespace tessera::cli

#include "Text.h"

#include <cstdint>

#include "camera/Utf8.h"

namespace tessera::cli {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
size_t SequenceAt(const std::string& s, size_t i, uint32_t* codePoint) {
  const utf8::Decoded d = utf8::DecodeAt(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i);
  if (!d.valid) return 0;
  *codePoint = d.codePoint;
  return d.length;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len = SequenceAt(text, i, &cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

bool HasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len = SequenceAt(text, i, &cp);
    // Malformed text gives false even if a control character follows, so a caller has to run
    // IsValidUtf8 first. Going on with a length of 0 would loop forever.
    if (!len) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

std::string EscapeInvalidUtf8(const std::string& text) { return utf8::EscapeIllFormed(text); }

}  // namespace tessera::cli

/*
 * Finds products by scanning the constant table kProducts, and converts USB ids to and from
 * hexadecimal text. Lookups return a pointer into that table, which callers must not free, or null
 * when no row matches. The path fragments build on each other: InterfaceFragment extends
 * ProductFragment, which formats both ids with HexId.
 */
#include "camera/Catalogue.h"

#include <cstdio>

namespace tessera::camera {

const Product* ProductFor(uint16_t vendorId, uint16_t productId) {
  for (const Product& p : kProducts) {
    if (p.vendorId == vendorId && p.productId == productId) return &p;
  }
  return nullptr;
}

const Product* ProductForPid(uint16_t productId) { return ProductFor(kVendorId, productId); }

const Product* ProductForLetter(char letter) {
  for (const Product& p : kProducts) {
    if (p.letter == letter) return &p;
  }
  return nullptr;
}

const Product* ProductForModelNumber(int32_t modelNumber) {
  for (const Product& p : kProducts) {
    if (p.modelNumber == modelNumber) return &p;
  }
  return nullptr;
}

std::string HexId(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

// `*id` is written only once all four digits have parsed, so a failure leaves the caller's value
// untouched.
bool ParseHexId(const std::string& text, uint16_t* id) {
  if (text.size() != 4) return false;
  uint16_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // "6d12" grows as 0x6, 0x6d, 0x6d1, 0x6d12; four digits exactly fill 16 bits.
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  *id = value;
  return true;
}

std::string ProductFragment(const Product& product) {
  return "vid_" + HexId(product.vendorId) + "&pid_" + HexId(product.productId);
}

std::string InterfaceFragment(const Product& product) {
  char mi[8];
  std::snprintf(mi, sizeof mi, "%02x", static_cast<unsigned>(product.controlInterface));
  return ProductFragment(product) + "&mi_" + mi;
}

}  // namespace tessera::camera

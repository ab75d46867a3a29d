// The products this library serves: one vendor, three models. Each model's
// number is its USB product id, which is what the library reports for it.
#pragma once

#include <cstdint>
#include <string>

namespace tessera::camera {

struct Product {
  uint16_t vendorId;
  uint16_t productId;
  char letter;               // 'A', 'B' or 'C'
  int32_t modelNumber;       // 27922 for model A
  uint8_t controlInterface;  // the USB interface of the video control (and its extension unit)
};

constexpr uint16_t kVendorId = 0x3A7E;

inline constexpr Product kProducts[] = {
    {kVendorId, 0x6D12, 'A', 0x6D12, 3},
    {kVendorId, 0x6D17, 'B', 0x6D17, 3},
    {kVendorId, 0x6D1B, 'C', 0x6D1B, 3},
};
inline constexpr const Product& kModelA = kProducts[0];
inline constexpr const Product& kModelB = kProducts[1];
inline constexpr const Product& kModelC = kProducts[2];

// The product of those USB ids, or null for any other device.
const Product* ProductFor(uint16_t vendorId, uint16_t productId);
// The model of a product id of the vendor's (27922 for 0x6d12), or null.
const Product* ProductForPid(uint16_t productId);
const Product* ProductForLetter(char letter);
const Product* ProductForModelNumber(int32_t modelNumber);

// "3a7e": four lower-case hexadecimal digits, as device paths and listings write an id.
std::string HexId(uint16_t id);
// Four hexadecimal digits of either case; false for anything else.
bool ParseHexId(const std::string& text, uint16_t* id);

// What a device path of the product holds: "vid_3a7e&pid_6d12", and with its
// control interface "vid_3a7e&pid_6d12&mi_03".
std::string ProductFragment(const Product& product);
std::string InterfaceFragment(const Product& product);

}  // namespace tessera::camera

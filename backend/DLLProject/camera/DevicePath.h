// The device-interface path Windows gives a USB video-capture device, which is
// what the system device enumerator shows as its display name:
//   \\?\usb#vid_VVVV&pid_PPPP&mi_II#<instance>#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global
// in lower case (the GUID is the capture category). Portable and free of any
// platform header: the Linux layer builds it for real cameras, the emulator
// and the tests for the devices they register.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::u16string UsbVideoDevicePath(const std::string& vid, const std::string& pid,
                                         unsigned interfaceNumber, const std::string& instance) {
  char mi[8];
  std::snprintf(mi, sizeof mi, "%02x", interfaceNumber & 0xFFu);
  const std::string path = "\\\\?\\usb#vid_" + vid + "&pid_" + pid + "&mi_" + mi + "#" + instance +
                           "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  std::u16string out;
  out.reserve(path.size());
  for (char c : path) {
    out.push_back(static_cast<char16_t>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

namespace tessera::camera {

// The USB ids a device path names after "vid_" and "pid_" (any case), each
// only when four hexadecimal digits follow.
struct UsbIds {
  bool hasVendor = false;
  bool hasProduct = false;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

template <typename Char>
UsbIds UsbIdsFromPath(const std::basic_string<Char>& path) {
  auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
  auto digit = [&lower](Char c) {
    c = lower(c);
    return c >= '0' && c <= '9' ? int(c - '0') : c >= 'a' && c <= 'f' ? int(c - 'a' + 10) : -1;
  };
  auto after = [&](const char* key, uint16_t* id) {
    const size_t keyLength = std::char_traits<char>::length(key);
    for (size_t at = 0; at + keyLength <= path.size(); ++at) {
      size_t k = 0;
      while (k < keyLength && lower(path[at + k]) == static_cast<Char>(key[k])) ++k;
      if (k < keyLength) continue;
      // The first occurrence decides, as a reader of the path would take it.
      if (at + keyLength + 4 > path.size()) return false;
      uint16_t value = 0;
      for (size_t i = 0; i < 4; ++i) {
        int d = digit(path[at + keyLength + i]);
        if (d < 0) return false;
        value = static_cast<uint16_t>(value << 4 | d);
      }
      *id = value;
      return true;
    }
    return false;
  };
  UsbIds ids;
  ids.hasVendor = after("vid_", &ids.vendorId);
  ids.hasProduct = after("pid_", &ids.productId);
  return ids;
}

}  // namespace tessera::camera

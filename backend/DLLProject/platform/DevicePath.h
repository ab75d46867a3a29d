// The device-interface path Windows gives a USB video-capture device, which is
// what the system device enumerator shows as its display name:
//   \\?\usb#vid_VVVV&pid_PPPP&mi_II#<instance>#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global
// in lower case (the GUID is the capture category). Portable and free of any
// platform header: the Linux layer builds it for real cameras, the emulator
// and the tests for the devices they register.
#pragma once

#include <cctype>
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

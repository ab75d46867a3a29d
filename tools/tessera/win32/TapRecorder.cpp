#include "TapRecorder.h"

#include <cstring>

namespace tessera::cli {

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // lives as long as the process
  return *recorder;
}

std::string LibraryVersion(HMODULE module) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (!n || n >= MAX_PATH) return "";
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  HGLOBAL loaded = res ? LoadResource(module, res) : nullptr;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  DWORD size = res ? SizeofResource(module, res) : 0;
  // VS_FIXEDFILEINFO follows the "VS_VERSION_INFO" key, aligned to 4 bytes.
  static const wchar_t kKey[] = L"VS_VERSION_INFO";
  size_t at = (6 + sizeof kKey + 3) & ~size_t(3);
  if (!data || size < at + sizeof(VS_FIXEDFILEINFO)) return "";
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, data + at, sizeof info);
  if (info.dwSignature != 0xFEEF04BD) return "";
  return std::to_string(HIWORD(info.dwFileVersionMS)) + "." + std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info.dwFileVersionLS));
}

}  // namespace tessera::cli

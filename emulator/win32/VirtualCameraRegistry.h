// Where the virtual camera's instances stand in the registry, and their
// layout: the one description that the virtual camera's registration
// (Module.cpp) and its hosts (tessera.exe, which takes instances out for a
// replay and puts them back) both use. An instance is a key under the
// video-input category's Instance key, holding text values.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace tessera::camera::registry {

// HKLM: the machine's classes, where the system device enumerator reads them.
constexpr wchar_t kInstances[] = L"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
// CLSID_TesseraVirtualCamera (CameraFilter.h), as the CLSID value holds it.
constexpr wchar_t kCameraClsid[] = L"{7E3A6D12-5C1B-4D2E-9F3A-1C2B3D4E5F60}";

// The values of one instance, by name, in the order they are written.
using Values = std::vector<std::pair<std::wstring, std::wstring>>;

inline std::wstring Text(HKEY key, const wchar_t* name) {
  wchar_t text[512];
  DWORD bytes = sizeof text - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return L"";
  }
  text[bytes / sizeof(wchar_t)] = 0;
  return text;
}

inline LONG SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Creates (or opens) the instance key `name` and writes `values` into it.
inline LONG WriteInstance(const std::wstring& name, const Values& values) {
  HKEY instance = nullptr;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kInstances) + L"\\" + name).c_str(), 0, nullptr, 0,
                           KEY_WRITE, nullptr, &instance, nullptr);
  for (size_t i = 0; r == ERROR_SUCCESS && i < values.size(); ++i) {
    r = SetText(instance, values[i].first.c_str(), values[i].second);
  }
  if (instance) RegCloseKey(instance);
  return r;
}

// The virtual camera's instances now (those whose CLSID is its own), each
// with every value it holds.
inline std::vector<std::pair<std::wstring, Values>> CameraInstances() {
  std::vector<std::pair<std::wstring, Values>> out;
  HKEY instances;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstances, 0, KEY_READ, &instances) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY instance;
    if (RegOpenKeyExW(instances, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
    if (Text(instance, L"CLSID") == kCameraClsid) {
      Values values;
      wchar_t valueName[256];
      for (DWORD j = 0;; ++j) {
        DWORD valueLength = 256;
        if (RegEnumValueW(instance, j, valueName, &valueLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
          break;
        values.emplace_back(valueName, Text(instance, valueName));
      }
      out.emplace_back(name, std::move(values));
    }
    RegCloseKey(instance);
  }
  RegCloseKey(instances);
  return out;
}

inline std::wstring ValueOf(const Values& values, const wchar_t* name) {
  for (const auto& v : values) {
    if (v.first == name) return v.second;
  }
  return L"";
}

inline void DeleteInstance(const std::wstring& name) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kInstances) + L"\\" + name).c_str());
}

}  // namespace tessera::camera::registry

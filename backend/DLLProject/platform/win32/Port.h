// The port on Windows: kernel32's calls, each as the DLL has always made it.
#pragma once

#ifndef _WIN32
#error "platform/win32 builds only for Windows"
#endif

#include <share.h>

#include "platform/Port.h"

namespace tessera::port {

inline DWORD LastError() { return GetLastError(); }
inline void SetError(DWORD dwError) { SetLastError(dwError); }

inline void Pause(DWORD dwMilliseconds) { Sleep(dwMilliseconds); }

inline int AnsiToWide(const char* szText, WCHAR* pwszOut, int cchOut) {
  // The length -1 makes the terminator part of the conversion and of the count returned. A cchOut
  // of 0 asks for the size needed.
  return MultiByteToWideChar(CP_ACP, 0, szText, -1, pwszOut, cchOut);
}
inline int WideToAnsi(const WCHAR* pwszText, char* szOut, int cbOut) {
  return WideCharToMultiByte(CP_ACP, 0, pwszText, -1, szOut, cbOut, nullptr, nullptr);
}

// Created unowned, so the first Wait takes it. A Windows mutex lets its owner wait again, and each
// successful wait needs its own Release.
inline CArbiterLock::CArbiterLock() : m_p(CreateMutexW(nullptr, FALSE, nullptr)) {}
inline CArbiterLock::~CArbiterLock() {
  if (m_p) CloseHandle(m_p);
}
// Returns the raw wait code; WAIT_ABANDONED also means the caller now owns the mutex.
inline DWORD CArbiterLock::Wait(DWORD dwMilliseconds) { return WaitForSingleObject(m_p, dwMilliseconds); }
inline bool CArbiterLock::Release() { return ReleaseMutex(m_p) != FALSE; }

inline bool CLocalFile::OpenForReading(const WCHAR* pwszPath) {
  // Gives back whatever an earlier use of this object still holds before m_file is overwritten.
  Close();
  // Sharing only reads keeps others from writing or deleting the file while it is open.
  m_file = CreateFileW(pwszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  return m_file != INVALID_HANDLE_VALUE;
}
inline bool CLocalFile::CreateForWriting(const WCHAR* pwszPath) {
  Close();
  // CREATE_ALWAYS empties a file that already exists.
  m_file = CreateFileW(pwszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return m_file != INVALID_HANDLE_VALUE;
}
// The result is the low half of the size. 0xFFFFFFFF can be a real low half, so with pdwHigh given
// only the last error tells it from a failure.
inline DWORD CLocalFile::Size(DWORD* pdwHigh) { return GetFileSize(m_file, pdwHigh); }
inline bool CLocalFile::MapForReading() {
  // Sizes of 0 map the whole file at its present length; Windows refuses this for an empty file.
  m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  return m_mapping != nullptr;
}
inline bool CLocalFile::OpenWindows(DWORD dwSize) {
  // m_view points to a FileView record and not to file bytes, so it is read through
  // CopyFromFileView and ended by CloseFileView.
  m_view = ::OpenFileView(m_mapping, dwSize);
  return m_view != nullptr;
}
inline bool CLocalFile::Read(DWORD dwOffset, BYTE* pDest, DWORD dwCount) {
  return ::CopyFromFileView(m_view, dwOffset, pDest, dwCount) != FALSE;
}
inline bool CLocalFile::Write(const BYTE* pData, DWORD dwCount, DWORD* pdwWritten) {
  return WriteFile(m_file, pData, dwCount, pdwWritten, nullptr) != FALSE;
}
// The view goes before its mapping, the mapping before its file.
inline void CLocalFile::Close() {
  // Each member returns to its empty value, so closing twice does nothing more.
  if (m_view) ::CloseFileView(m_view);
  m_view = nullptr;
  if (m_mapping) CloseHandle(m_mapping);
  m_mapping = nullptr;
  if (m_file != kNoFile()) CloseHandle(m_file);
  m_file = kNoFile();
}

inline FILE* OpenRecordStream(const char* szPath) {
  return _fsopen(szPath, "r", _SH_DENYWR);  // others may read, not write
}

}  // namespace tessera::port

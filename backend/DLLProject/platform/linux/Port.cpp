// The port on Linux, over this layer's rooms: the last error (Errors.cpp),
// the arbiter's mutex (Kernel.cpp), the text conversions
// (Text.cpp) and the local files with their windows (Files.cpp), so that
// each keeps its fault points and its count in the leak ledger.
#include "platform/Port.h"
#include "platform/linux/Win32Api.h"

namespace tessera::port {

DWORD LastError() { return GetLastError(); }
void SetError(DWORD dwError) { SetLastError(dwError); }

// Pause is in Kernel.cpp, as the body of Sleep.

int AnsiToWide(const char* szText, WCHAR* pwszOut, int cchOut) {
  return MultiByteToWideChar(CP_ACP, 0, szText, -1, pwszOut, cchOut);
}
int WideToAnsi(const WCHAR* pwszText, char* szOut, int cbOut) {
  return WideCharToMultiByte(CP_ACP, 0, pwszText, -1, szOut, cbOut, nullptr, nullptr);
}

CArbiterLock::CArbiterLock() : m_p(CreateMutexW(nullptr, FALSE, nullptr)) {}
CArbiterLock::~CArbiterLock() {
  if (m_p) CloseHandle(m_p);
}
DWORD CArbiterLock::Wait(DWORD dwMilliseconds) { return WaitForSingleObject(m_p, dwMilliseconds); }
bool CArbiterLock::Release() { return ReleaseMutex(m_p) != FALSE; }

bool CLocalFile::OpenForReading(const WCHAR* pwszPath) {
  Close();
  m_file = CreateFileW(pwszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  return m_file != INVALID_HANDLE_VALUE;
}
bool CLocalFile::CreateForWriting(const WCHAR* pwszPath) {
  Close();
  m_file = CreateFileW(pwszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return m_file != INVALID_HANDLE_VALUE;
}
DWORD CLocalFile::Size(DWORD* pdwHigh) { return GetFileSize(m_file, pdwHigh); }
bool CLocalFile::MapForReading() {
  m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  return m_mapping != nullptr;
}
bool CLocalFile::OpenWindows(DWORD dwSize) {
  m_view = OpenFileView(m_mapping, dwSize);
  return m_view != nullptr;
}
bool CLocalFile::Write(const BYTE* pData, DWORD dwCount, DWORD* pdwWritten) {
  return WriteFile(m_file, pData, dwCount, pdwWritten, nullptr) != FALSE;
}
// The view goes before its mapping, the mapping before its file.
void CLocalFile::Close() {
  if (m_view) CloseFileView(m_view);
  m_view = nullptr;
  if (m_mapping) CloseHandle(m_mapping);
  m_mapping = nullptr;
  if (m_file != kNoFile()) CloseHandle(m_file);
  m_file = kNoFile();
}
// CLocalFile::Read is in Files.cpp, beside the windows it reads.

}  // namespace tessera::port

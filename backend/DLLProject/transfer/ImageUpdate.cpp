#include "transfer/ImageUpdate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Trace.h"
#include "camera/PacketPath.h"
#include "camera/Protocol.h"
#include "device/XuExchange.h"

namespace port = tessera::port;

namespace {

const char kInitialize[] = "CImageUpdate::Initialize";
const char kInitializePull[] = "CImageUpdate::InitializePull";
const char kSendPkt[] = "CImageUpdate::SendPkt";
const char kGetPkt[] = "CImageUpdate::GetPkt";
const char kGetFileXUInfo[] = "CImageUpdate::GetFileXUInfo";

constexpr size_t kNameSection = XU_INFO_NAME_BYTES;


// Rounds up without adding to dwBytes first, which could wrap for sizes near 4 GiB. With 48 per
// packet, 100 bytes give 2 + 1 = 3, 96 give 2 and 0 gives 0.
DWORD PacketCount(DWORD dwBytes, DWORD dwPerPacket) {
  return dwBytes / dwPerPacket + (dwBytes % dwPerPacket ? 1 : 0);
}

// Both done requests: 00 op 01 00 | 00 00 00 00 | FD param FF FF | 0...
void FillDoneRequest(XuMessage& msg, BYTE bOpcode, BYTE byDoneParam) {
  msg.bOpcode() = bOpcode;
  msg.bLast() = 1;
  msg.raw[XU_DONE_CODE] = XU_DONE_CODE_VALUE;
  msg.raw[XU_DONE_PARAM] = byDoneParam;
  msg.raw[XU_DONE_MARK] = XU_DONE_MARK_VALUE;
  msg.raw[XU_DONE_MARK + 1] = XU_DONE_MARK_VALUE;
}

}  // namespace

// The path pointer is stored, not copied, so the string must outlive the record. dwReserved and
// dwCommandType keep whatever the caller had in them.
void FillCommandRecord(const WCHAR* pwszFilePath, CommandRecord* pRecord) {
  pRecord->dwPathType = 4;
  pRecord->pwszFilePath = pwszFilePath;
  pRecord->dwReserved2 = 0;
  pRecord->dwReserved3 = 0;
}

CImageUpdate::CImageUpdate()
    : m_dwData(0),
      m_dwBytesSent(0),
      m_byDoneParam(12),
      m_pPano(nullptr),
      m_dwTotalPktsToSend(0),
      m_dwCurrentPkt(0),
      m_bSourceFailed(false) {}

// The handlers' early returns rely on this to close whatever had been opened by then.
CImageUpdate::~CImageUpdate() { Uninitialize(); }

void CImageUpdate::Uninitialize() {
  m_file.Close();
  m_dwData = 0;
  m_dwBytesSent = 0;
  m_dwTotalPktsToSend = 0;
  m_dwCurrentPkt = 0;
  m_bSourceFailed = false;
}

HRESULT CImageUpdate::Initialize(CPanoVideoCaptureDevice* pPano, const WCHAR* pwszFilePath) {
  Uninitialize();
  if (!pwszFilePath) return E_INVALIDARG;
  if (!m_file.OpenForReading(pwszFilePath)) return port::LastErrorResult();

  DWORD dwSizeHigh = 0;
  port::SetError(NO_ERROR);
  m_dwData = m_file.Size(&dwSizeHigh);
  const DWORD dwSizeError = m_dwData == INVALID_FILE_SIZE ? port::LastError() : NO_ERROR;
  printf("DEBUG:%s: m_dwData:%d\n", kInitialize, static_cast<int>(m_dwData));

  if (!pPano) {
    printf("Error: no pano argument passed %s: \n", kInitialize);
    return E_INVALIDARG;
  }
  if (m_dwData == INVALID_FILE_SIZE || dwSizeHigh != 0) {
    // The size travels in 32 bits and 0xFFFFFFFF marks a failed query, so a
    // file of that size or more is refused before anything is sent.
    HRESULT r = dwSizeError != NO_ERROR ? HRESULT_FROM_WIN32(dwSizeError)
                                        : HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    printf("Error:%s: hr:%d\n", kInitialize, static_cast<int>(r));
    return r;
  }

  if (!m_file.MapForReading()) {
    HRESULT r = port::LastErrorResult();
    printf("Error:%s: hr:%d\n", kInitialize, static_cast<int>(r));
    return r;
  }
  if (!m_file.OpenWindows(m_dwData)) {
    HRESULT r = port::LastErrorResult();
    printf("Error: could not map file %s: hr:%d\n", kInitialize, static_cast<int>(r));
    return r;
  }

  m_pPano = pPano;
  m_dwTotalPktsToSend = m_dwData / XU_PUSH_DATA_BYTES;
  printf("DEBUG:%s: m_dwTotalPktsToSend:%d\n", kInitialize, static_cast<int>(m_dwTotalPktsToSend));
  m_dwTotalPktsToSend = PacketCount(m_dwData, XU_PUSH_DATA_BYTES);
  printf("DEBUG:%s: m_dwTotalPktsToSend(Adjusted):%d\n", kInitialize,
         static_cast<int>(m_dwTotalPktsToSend));
  m_dwCurrentPkt = 0;
  return S_OK;
}

HRESULT CImageUpdate::InitializePull(CPanoVideoCaptureDevice* pPano, const WCHAR* pwszFilePath) {
  Uninitialize();
  if (!pwszFilePath) return E_INVALIDARG;
  if (!m_file.CreateForWriting(pwszFilePath)) return port::LastErrorResult();
  if (!pPano) {
    printf("Error: no pano argument passed %s: \n", kInitializePull);
    return E_INVALIDARG;
  }
  m_pPano = pPano;
  printf("DEBUG:%s: m_dwTotalPktsToSend(Adjusted):%d\n", kInitializePull,
         static_cast<int>(m_dwTotalPktsToSend));
  m_dwCurrentPkt = 0;
  return S_OK;
}

// ---- push ---------------------------------------------------------------------------

HRESULT CImageUpdate::SendXUInfo() {
  if (!m_pPano) return E_INVALIDARG;
  XuMessage msg;
  msg.bLength() = XU_MESSAGE_SIZE;
  msg.bOpcode() = XU_OPCODE_IMGUPD_INFO;
  msg.bLast() = 1;
  msg.raw[XU_INFO_PACKETS] = static_cast<BYTE>(m_dwTotalPktsToSend);
  msg.SetLe32(XU_INFO_SIZE, m_dwData);
  HRESULT hr = XuExchangeNotified(*m_pPano, msg);
  return XuReplyResult(hr, msg);
}

inline HRESULT CImageUpdate::SendPkt() {
  if (!m_pPano || !m_file.HasWindows()) return E_INVALIDARG;
  XuMessage msg;
  msg.bOpcode() = XU_OPCODE_IMGUPD_DATA;
  msg.bParam() = static_cast<BYTE>(m_dwCurrentPkt);

  // m_dwBytesSent never passes m_dwData, so the difference cannot wrap.
  const DWORD dwLeft = m_dwData - m_dwBytesSent;
  const DWORD dwCount = dwLeft > XU_PUSH_DATA_BYTES ? XU_PUSH_DATA_BYTES : dwLeft;
  // The bytes first: a packet the file can no longer give is not announced.
  // A full packet (all but the last) reads a constant count, which the
  // compiler copies in a few moves rather than a loop of its own.
  BYTE* pPayload = msg.raw + XU_PAYLOAD_OFFSET;
  const bool bRead = dwCount == XU_PUSH_DATA_BYTES ? m_file.Read(m_dwBytesSent, pPayload, XU_PUSH_DATA_BYTES)
                                                   : m_file.Read(m_dwBytesSent, pPayload, dwCount);
  if (!bRead) {
    m_bSourceFailed = true;
    return port::LastErrorResult();
  }
  printf("DEBUG:%s: senging pkt: %d of %d.\n", kSendPkt, static_cast<int>(m_dwCurrentPkt),
         static_cast<int>(m_dwTotalPktsToSend));
  msg.bLength() = static_cast<BYTE>(dwCount);
  msg.bLast() = dwLeft > XU_PUSH_DATA_BYTES ? 0 : 1;
  m_dwBytesSent += dwCount;

  HRESULT hr = XuExchangeDataPacket(*m_pPano, msg);
  if (FAILED(hr)) return hr;
  ++m_dwCurrentPkt;
  return msg.Status();
}

HRESULT CImageUpdate::CheckSourceSize() {
  // Windows keeps writers out of a file that is open for a push; elsewhere
  // another process may shorten it meanwhile. The view's reads catch that
  // while packets remain; this catches it after the last one was read, so
  // that a source that changed under the push is not confirmed to the camera.
  DWORD dwSizeHigh = 0;
  port::SetError(NO_ERROR);
  const DWORD dwSize = m_file.Size(&dwSizeHigh);
  if (dwSize == INVALID_FILE_SIZE && port::LastError() != NO_ERROR) return port::LastErrorResult();
  if (dwSizeHigh == 0 && dwSize < m_dwData) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  return S_OK;
}

HRESULT CImageUpdate::SendFlush() {
  if (!m_pPano) return E_INVALIDARG;
  XuMessage msg;
  FillDoneRequest(msg, XU_OPCODE_IMGUPD_DONE, m_byDoneParam);
  HRESULT hr = XuExchangeCompletion(*m_pPano, msg, "CImageUpdate::SendFlush");
  return XuReplyResult(hr, msg);
}

TESSERA_PACKET_PATH HRESULT HandleImageUpdate(CommandRecord* pRecord, CPanoVideoCaptureDevice* pPano) {
  static const char kContext[] = "HandleImageUpdate";
  // The state every packet reads and writes, in a 128-byte block of its own:
  // next to the top of this frame, a push on a loaded machine cost 3 % more a
  // packet than unloaded (measured with six other processors busy; the cause
  // was not found); in a block of its own it costs the same.
  alignas(128) CImageUpdate ImgUpdate;
  HRESULT hr = ImgUpdate.Initialize(pPano, pRecord ? pRecord->pwszFilePath : nullptr);
  if (FAILED(hr)) {
    TraceLog("CImageUpdate::Initialize() failed!", kContext, hr);
    return hr;
  }
  hr = ImgUpdate.SendXUInfo();
  if (FAILED(hr)) {
    TraceLog("CImageUpdate::SendXUInfo() failed!", kContext, hr);
    return hr;
  }
  const DWORD dwTotal = ImgUpdate.GetTotalPkts();
  for (DWORD i = 0; i < dwTotal; ++i) {
    hr = ImgUpdate.SendPkt();
    if (FAILED(hr)) {
      const bool bChanged = ImgUpdate.SourceFailed() && hr == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
      TraceLog(bChanged ? "Local file changed during the push!" : "SendBlock failed!", kContext, hr);
      return hr;
    }
  }
  hr = ImgUpdate.CheckSourceSize();
  if (FAILED(hr)) {
    TraceLog("Local file changed during the push!", kContext, hr);
    return hr;
  }
  hr = ImgUpdate.SendFlush();
  if (FAILED(hr)) TraceLog("SendFlush failed!", kContext, hr);
  return hr;
}

// ---- pull ---------------------------------------------------------------------------

HRESULT CImageUpdate::GetFileXUInfo(const char* szDeviceFile, int nPullKind) {
  if (!m_pPano) return E_INVALIDARG;
  const bool bNamed = nPullKind == PULL_KIND_ARB;
  if (bNamed && !szDeviceFile) return E_INVALIDARG;
  const size_t cbName = bNamed ? std::strlen(szDeviceFile) : 0;
  const size_t nSections = bNamed ? cbName / kNameSection + (cbName % kNameSection ? 1 : 0) : 1;

  XuMessage xu;
  xu.bLength() = XU_MESSAGE_SIZE;
  xu.bOpcode() = XU_OPCODE_IMGUPD_GET_INFO;
  xu.raw[XU_INFO_PULL_KIND] = static_cast<BYTE>(nPullKind);

  HRESULT result = S_OK;
  for (size_t i = 0; i < nSections; ++i) {
    XuMessage xu_dup = xu;
    xu_dup.bLast() = i == nSections - 1 ? 1 : 0;
    if (bNamed) {
      const char* pSection = szDeviceFile + i * kNameSection;
      const size_t cbSection = std::min(kNameSection, cbName - i * kNameSection);
      std::memcpy(xu_dup.raw + XU_INFO_NAME, pSection, cbSection);
      printf("file name section number %d with contents : %.*s\n", static_cast<int>(i),
             static_cast<int>(cbSection), pSection);
    }
    XuStep failed;
    HRESULT hr = XuExchangeNotified(*m_pPano, xu_dup, &failed);
    if (failed == XuStep::Set) return hr;  // later sections are not sent
    if (FAILED(hr)) {
      result = hr;
      continue;
    }
    m_dwData = xu_dup.Le32(XU_INFO_SIZE);
    m_dwTotalPktsToSend = PacketCount(m_dwData, XU_PULL_DATA_BYTES);
    printf("DEBUG:%s: filesize: %d  m_dwTotalPktsToSend:%d\n", kGetFileXUInfo,
           static_cast<int>(m_dwData), static_cast<int>(m_dwTotalPktsToSend));
    result = xu_dup.Status();
  }
  return result;
}

HRESULT CImageUpdate::GetPkt() {
  if (!m_pPano) return E_INVALIDARG;
  XuMessage msg;
  msg.bOpcode() = XU_OPCODE_IMGUPD_GET_DATA;
  msg.bParam() = static_cast<BYTE>(m_dwCurrentPkt);
  printf("DEBUG:%s: getting pkt: %d of %d.\n", kGetPkt, static_cast<int>(m_dwCurrentPkt),
         static_cast<int>(m_dwTotalPktsToSend));

  XuStep failed;
  HRESULT hr = XuExchangeDataPacket(*m_pPano, msg, &failed);
  if (failed == XuStep::Get) printf("DEBUG:%s: hresult: %d", kGetPkt, static_cast<int>(hr));
  if (FAILED(hr)) return hr;

  // A reply cannot carry more than bytes 8-51; a larger count is not believed.
  const DWORD dwCount = msg.bLength();
  if (dwCount > XU_PULL_DATA_BYTES) return E_FAIL;

  const HRESULT result = msg.Status();
  ++m_dwCurrentPkt;
  DWORD dwBytesWritten = 0;
  const bool bWritten = m_file.Write(msg.raw + XU_PULL_DATA_OFFSET, dwCount, &dwBytesWritten);
  if (!bWritten || dwBytesWritten != dwCount) {
    const DWORD dwError = bWritten ? NO_ERROR : port::LastError();
    printf("DEBUG:%s: error writin pkt: %d of %d.\n", kGetPkt, static_cast<int>(m_dwCurrentPkt),
           static_cast<int>(m_dwTotalPktsToSend));
    // Lost bytes end the pull: it must not report a damaged file as success.
    return HRESULT_FROM_WIN32(dwError != NO_ERROR ? dwError : ERROR_WRITE_FAULT);
  }
  return result;
}

HRESULT CImageUpdate::GetFileFlush() {
  if (!m_pPano) return E_INVALIDARG;
  XuMessage msg;
  FillDoneRequest(msg, XU_OPCODE_IMGUPD_GET_DONE, m_byDoneParam);
  XuStep failed;
  HRESULT hr = XuExchangeCompletion(*m_pPano, msg, "CImageUpdate::GetFileFlush", &failed);
  if (failed == XuStep::Set) return hr;  // Uninitialize closes the file
  const HRESULT result = XuReplyResult(hr, msg);
  m_file.Close();
  return result;
}

HRESULT HandlePullFile(CommandRecord* pRecord, CPanoVideoCaptureDevice* pPano, int nPullKind,
                       const char* szDeviceFile) {
  static const char kContext[] = "HandlePullFile";
  // A named pull needs its name; refuse before the local file is touched.
  if (nPullKind == PULL_KIND_ARB && !szDeviceFile) return E_INVALIDARG;

  CImageUpdate ImgUpdate;
  HRESULT hr = ImgUpdate.InitializePull(pPano, pRecord ? pRecord->pwszFilePath : nullptr);
  if (FAILED(hr)) {
    TraceLog("CImageUpdate::Initialize() failed!", kContext, hr);
    return hr;
  }
  hr = ImgUpdate.GetFileXUInfo(szDeviceFile, nPullKind);
  if (hr != S_OK) {  // a positive status ends the pull too
    TraceLog("CImageUpdate::SendXUInfo() failed!", kContext, hr);
    return hr;
  }
  const DWORD dwTotal = ImgUpdate.GetTotalPkts();
  for (DWORD i = 0; i < dwTotal; ++i) {
    port::Pause(tessera::camera::kPullPaceMs);
    hr = ImgUpdate.GetPkt();
    if (FAILED(hr)) {
      TraceLog("Get packet failed!", kContext, hr);
      return hr;
    }
  }
  hr = ImgUpdate.GetFileFlush();
  if (FAILED(hr)) TraceLog("GetFileFlush failed!", kContext, hr);
  return hr;
}

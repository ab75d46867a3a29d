// One file transfer between a local file and the camera: the push of a local
// file in 48-byte packets and the pull of a camera file in 44-byte packets.
#pragma once

#include "base/Holders.h"
#include "camera/XuMessage.h"
#include "device/XuChannel.h"
#include "platform/Port.h"

// The request record a push or pull export hands to its handler.
struct CommandRecord {
  DWORD dwReserved;
  DWORD dwCommandType;
  DWORD dwPathType;  // 4: pwszFilePath holds a wide path
  DWORD dwReserved2;
  const WCHAR* pwszFilePath;  // borrowed from the export
  DWORD dwReserved3;
};

void FillCommandRecord(const WCHAR* pwszFilePath, CommandRecord* pRecord);

enum : int {
  PULL_KIND_FILE = XU_PULL_KIND_FILE,
  PULL_KIND_DEBUG = XU_PULL_KIND_DEBUG,
  PULL_KIND_ARB = XU_PULL_KIND_ARB,
  PULL_KIND_SYSINFO = XU_PULL_KIND_SYSINFO,
};

class CImageUpdate {
 public:
  CImageUpdate();
  ~CImageUpdate();
  CImageUpdate(const CImageUpdate&) = delete;
  CImageUpdate& operator=(const CImageUpdate&) = delete;

  void Uninitialize();
  HRESULT Initialize(CPanoVideoCaptureDevice* pPano, const WCHAR* pwszFilePath);
  HRESULT InitializePull(CPanoVideoCaptureDevice* pPano, const WCHAR* pwszFilePath);
  DWORD GetTotalPkts() const { return m_dwTotalPktsToSend; }

  HRESULT SendXUInfo();
  // Inline (defined with HandleImageUpdate, its one caller), so that the
  // packet loop yields with no frame of its own between it and the yield.
  inline HRESULT SendPkt();
  HRESULT CheckSourceSize();  // fails when the local file became shorter than m_dwData
  HRESULT SendFlush();

  HRESULT GetFileXUInfo(const char* szDeviceFile, int nPullKind);
  HRESULT GetPkt();
  HRESULT GetFileFlush();

  DWORD DataSize() const { return m_dwData; }
  DWORD BytesSent() const { return m_dwBytesSent; }
  DWORD CurrentPkt() const { return m_dwCurrentPkt; }
  bool HoldsFile() const { return m_file.IsOpen(); }
  // The last SendPkt failed taking its bytes from the local file, not on the wire.
  bool SourceFailed() const { return m_bSourceFailed; }

 private:
  tessera::port::CLocalFile m_file;
  DWORD m_dwData;
  DWORD m_dwBytesSent;
  BYTE m_byDoneParam;
  CPanoVideoCaptureDevice* m_pPano;
  DWORD m_dwTotalPktsToSend;
  DWORD m_dwCurrentPkt;
  bool m_bSourceFailed;
};

HRESULT HandleImageUpdate(CommandRecord* pRecord, CPanoVideoCaptureDevice* pPano);
HRESULT HandlePullFile(CommandRecord* pRecord, CPanoVideoCaptureDevice* pPano, int nPullKind,
                       const char* szDeviceFile);

// The library's port: every operation the library's own code (base, device,
// transfer, commands, exports) asks of the operating system, and nothing
// else. Each system implements it in its own folder: platform/win32 over
// kernel32, DirectShow and kernel streaming, platform/linux on Linux. The
// steps built on it (what is asked in which order, what each failure
// returns, every trace line) stay in the library's folders.
//
// Results keep their Windows numbers and names (S_OK, E_FAIL,
// HRESULT_FROM_WIN32) on both systems: they are what callers test. A
// failure is reported as the last error (LastError) where the contract says
// so; LastErrorResult turns it into a result.
//
// Trace output is the C library's printf on standard output on both
// systems; the library prints nothing else.
#pragma once

#include <cstdint>
#include <cstdio>

#include "camera/Guid.h"
#include "platform/Platform.h"
#ifdef _WIN32
#include "platform/win32/PortState.h"
#else
#include "platform/linux/PortState.h"
#endif

// Windows defines the operations inline (platform/win32/Port.h, included at
// the end); the Linux layer defines them in its rooms and exports them.
#ifdef _WIN32
#define TESSERA_PORT inline
#define TESSERA_PORT_CLASS
#else
#define TESSERA_PORT TESSERA_PLATFORM_CXX
#define TESSERA_PORT_CLASS TESSERA_PLATFORM_CXX
#endif

namespace tessera::port {

// ---- the last error ---------------------------------------------------------------
// The calling thread's last error: set by a failed operation below that says
// so, kept until the next one sets it; SetError overwrites it.
TESSERA_PORT DWORD LastError();
TESSERA_PORT void SetError(DWORD dwError);
// The last error as a result. An error the system failed to set must not
// turn a failure into success, so none reads as E_FAIL.
inline HRESULT LastErrorResult() {
  DWORD dwError = LastError();
  return dwError == 0 ? E_FAIL : HRESULT_FROM_WIN32(dwError);
}

// ---- the pauses ---------------------------------------------------------------------
// Pause(0) is a yield: the processor goes to any other ready thread and the
// call returns at once when there is none. Pause(n) blocks the calling thread
// for n milliseconds (the pull's pace between packets). Never fails.
TESSERA_PORT void Pause(DWORD dwMilliseconds);

// ---- the text conversions -------------------------------------------------------
// The system's ANSI code page to UTF-16 and back, both zero-terminated
// (count -1 as the system's call takes it). With cchOut 0 the size needed,
// terminator included; else the units written. 0 on failure (a text the code
// page cannot carry, an output too small), with the reason in the last error.
TESSERA_PORT int AnsiToWide(const char* szText, WCHAR* pwszOut, int cchOut);
TESSERA_PORT int WideToAnsi(const WCHAR* pwszText, char* szOut, int cbOut);

// ---- the arbiter lock -------------------------------------------------------------
// The process-wide lock of the connection arbiter: an unnamed mutex that
// one thread owns at a time and may take again while it owns it.
class TESSERA_PORT_CLASS CArbiterLock {
 public:
  // Creates the lock; Created() is false when the system refused it (every
  // Wait then fails with WAIT_FAILED).
  CArbiterLock();
  ~CArbiterLock();
  CArbiterLock(const CArbiterLock&) = delete;
  CArbiterLock& operator=(const CArbiterLock&) = delete;

  bool Created() const { return m_p != nullptr; }
  // Blocks at most dwMilliseconds for the lock. WAIT_OBJECT_0: the calling
  // thread owns it. WAIT_ABANDONED: it owns it too, but its last owner ended
  // without giving it back. WAIT_TIMEOUT: another thread kept it. WAIT_FAILED:
  // no lock to wait on.
  DWORD Wait(DWORD dwMilliseconds);
  // Gives the lock back once; false when the calling thread does not own it.
  bool Release();

 private:
  void* m_p;
};

// ---- the local file of a push or a pull -----------------------------------------
// A push reads its source in windows: OpenForReading, Size, MapForReading,
// OpenWindows and Read; a pull creates its destination and appends to it:
// CreateForWriting, Write. Close gives back what is open (the windows, the
// mapping, the file, in that order); so does the destructor.
class TESSERA_PORT_CLASS CLocalFile {
 public:
  CLocalFile() = default;
  ~CLocalFile() { Close(); }
  CLocalFile(const CLocalFile&) = delete;
  CLocalFile& operator=(const CLocalFile&) = delete;

  // An existing file for reading; others may read it meanwhile. False on
  // failure (no such file, no access), with the reason in the last error.
  bool OpenForReading(const WCHAR* pwszPath);
  // A new file for reading and writing, replacing one of that name; others
  // may read and write it meanwhile. False on failure, as above.
  bool CreateForWriting(const WCHAR* pwszPath);
  bool IsOpen() const { return m_file != kNoFile(); }

  // The open file's size: its low 32 bits returned, the high ones in
  // *pdwHigh. INVALID_FILE_SIZE with a last error set on failure (the last
  // error is left as it was when the size itself is INVALID_FILE_SIZE).
  DWORD Size(DWORD* pdwHigh);
  // A read-only mapping of the whole open file. False on failure, with the
  // reason in the last error.
  bool MapForReading();
  // The windows through which Read sees dwSize bytes of the mapping (the
  // first window mapped). False on failure, with the reason in the last error.
  bool OpenWindows(DWORD dwSize);
  bool HasWindows() const { return m_view != nullptr; }
  // Copies dwCount bytes at dwOffset out of the windows, moving them along
  // as needed. False, with the reason in the last error, when the file no
  // longer holds them (ERROR_HANDLE_EOF: it became shorter).
  bool Read(DWORD dwOffset, BYTE* pDest, DWORD dwCount);

  // Appends dwCount bytes; *pdwWritten the bytes written. False on failure,
  // with the reason in the last error; a short write may return true.
  bool Write(const BYTE* pData, DWORD dwCount, DWORD* pdwWritten);

  void Close();

 private:
  static void* kNoFile() { return reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }  // as the system says "no file"
  void* m_file = kNoFile();
  void* m_mapping = nullptr;
  const void* m_view = nullptr;
};

// ---- the simulation's record file ----------------------------------------------
// A text file the C library reads, as a stream for reading: others may read
// it meanwhile but not write it where the system can keep them out. Null when
// it cannot be opened; on Linux also when it is no regular file (a FIFO
// would hold the call in its open for ever, and a record is read back by
// position).
TESSERA_PORT FILE* OpenRecordStream(const char* szPath);

// ---- the video-capture devices -----------------------------------------------
// What each system holds for the objects below (platform/win32/PortState.h,
// platform/linux/PortState.h).
class CCaptureDevice;
class CNodeControl;

// One pass over the video-capture devices, in the system's order.
class TESSERA_PORT_CLASS CDeviceSearch {
 public:
  // Which step of Open failed.
  enum Step { kAllocator, kEnumerator, kCategory };

  CDeviceSearch();
  ~CDeviceSearch();
  CDeviceSearch(const CDeviceSearch&) = delete;
  CDeviceSearch& operator=(const CDeviceSearch&) = delete;

  // Opens the pass. S_OK; else the failure, and in *pStep the step that
  // gave it: the allocator of the device paths or the device enumerator
  // (their own failures), or the category itself, which answers S_FALSE
  // when it holds no device.
  HRESULT Open(Step* pStep);
  // Moves to the next device whose device path contains pwszFragment (case
  // sensitive); a device whose path cannot be read is passed over. False
  // when no device is left.
  bool Next(const WCHAR* pwszFragment);
  // Binds the device Next stopped at into *pDevice: S_OK, or the failure.
  HRESULT Bind(CCaptureDevice* pDevice);

 private:
  detail::SearchState m_state;
};

// A bound video-capture device, its topology and its extension-unit node.
class TESSERA_PORT_CLASS CCaptureDevice {
 public:
  CCaptureDevice();
  ~CCaptureDevice();
  CCaptureDevice(const CCaptureDevice&) = delete;
  CCaptureDevice& operator=(const CCaptureDevice&) = delete;

  bool IsBound() const;
  // Looks among the device's pins for an output (capture) pin: S_OK when
  // there is one, S_FALSE when there is none, else the failure of the pins'
  // enumeration or of a pin's query.
  HRESULT FindOutputPin();
  // Opens the device's topology: S_OK, or the failure.
  HRESULT OpenTopology();
  // The type of topology node dwNode: false when it cannot be read.
  bool NodeType(DWORD dwNode, tessera::camera::Guid* pType);
  // Opens node dwNode's control into *pControl (letting go of one it held):
  // S_OK, or the failure of the node's creation (an index past the nodes:
  // ERROR_INVALID_PARAMETER) or of its control. Needs OpenTopology. The node
  // the control's transfers name is set apart (SetNode).
  HRESULT OpenNode(DWORD dwNode, CNodeControl* pControl);
  // Lets go of the topology and what OpenNode made, keeping the control.
  void CloseTopology();
  // Takes over other's device, letting go of its own first; what else other
  // holds stays there.
  void Adopt(CCaptureDevice& other);
  // Lets go of everything: the topology and the node's object, the device,
  // then what FindOutputPin looked at.
  void Release();

 private:
  friend class CDeviceSearch;
  detail::DeviceState m_state;
};

// The control of an extension-unit node: its control transfers and its
// auto-update notification. Each call blocks until the camera answered.
class TESSERA_PORT_CLASS CNodeControl {
 public:
  CNodeControl();
  ~CNodeControl();
  CNodeControl(const CNodeControl&) = delete;
  CNodeControl& operator=(const CNodeControl&) = delete;

  bool IsOpen() const;
  // The node the transfers name; 0 until set.
  void SetNode(DWORD dwNode);
  DWORD Node() const;
  // One control transfer on ulSelector: a set hands over ulLength bytes, a
  // get fills them. S_OK, or the camera's or the transport's failure.
  HRESULT Transfer(ULONG ulSelector, bool bSet, BYTE* pBuffer, ULONG ulLength);
  // The notification enabled for the event: it is set when the camera has
  // news. S_OK, or the failure.
  HRESULT EnableNotification(void* pEvent);
  // The notification of the event disabled: S_OK, or the failure (Windows
  // answers ERROR_NOT_FOUND for one it never enabled).
  HRESULT DisableNotification(void* pEvent);
  void Release();

 private:
  friend class CCaptureDevice;
  detail::NodeState m_state;
};

// The connection's event: an auto-reset event the notification sets.
class TESSERA_PORT_CLASS CNotifyEvent {
 public:
  CNotifyEvent() = default;
  ~CNotifyEvent() { Close(); }
  CNotifyEvent(const CNotifyEvent&) = delete;
  CNotifyEvent& operator=(const CNotifyEvent&) = delete;

  // A new event in place of one held: false on failure, with the reason in
  // the last error.
  bool Create();
  void* Get() const { return m_p; }
  // Blocks at most dwMilliseconds (INFINITE: for ever) until pEvent is set;
  // a null event returns at once. The answer is not looked at.
  static void Wait(void* pEvent, DWORD dwMilliseconds);
  // Sets pEvent, as the camera's side does when it has news.
  static void Signal(void* pEvent);
  void Close();

 private:
  void* m_p = nullptr;
};

}  // namespace tessera::port

#ifdef _WIN32
#include "platform/win32/Port.h"
#include "platform/win32/PortDevices.h"
#else
#include "platform/linux/PortInline.h"
#endif

// IKsTopologyInfo and IKsNodeControl, which MinGW-w64 does not declare.
// Written from their documented methods, in their documented order, and
// their documented IIDs.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ks.h>

#ifndef __IKsTopologyInfo_INTERFACE_DEFINED__
#define __IKsTopologyInfo_INTERFACE_DEFINED__

// A pure virtual COM interface through which a caller counts and reads a kernel-streaming filter's
// categories, connections and nodes by index, then opens one node. Calls go through the vtable by
// position, after the three IUnknown slots. Adding, removing or reordering a method here would
// therefore still compile, but would send calls to the wrong function.
struct IKsTopologyInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* pdwNumCategories) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Category(DWORD dwIndex, GUID* pCategory) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* pdwNumConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD dwIndex,
                                                       KSTOPOLOGY_CONNECTION* pConnectionInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD dwNodeId, WCHAR* pwchNodeName,
                                                 DWORD dwBufSize, DWORD* pdwNameLen) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* pdwNumNodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD dwNodeId, GUID* pNodeType) = 0;
  // On success ppvObject holds an interface of type iid with its own reference, which the caller
  // must Release separately from this one.
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD dwNodeId, REFIID iid,
                                                       void** ppvObject) = 0;
};

#endif

// A node instance's own interface (the virtual camera's node objects and
// tessera.exe's tap of them implement it).
struct IKsNodeControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_NodeId(DWORD dwNodeId) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_KsControl(PVOID pKsControl) = 0;
};

// {720D4AC0-7533-11D0-A5D6-28DB04C10000}
static const GUID IID_IKsTopologyInfo = {
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {11737C14-24A7-4BB5-81A0-0D003813B0C4}
static const GUID IID_IKsNodeControl = {
    0x11737C14, 0x24A7, 0x4BB5, {0x81, 0xA0, 0x0D, 0x00, 0x38, 0x13, 0xB0, 0xC4}};

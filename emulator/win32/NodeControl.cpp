/*
 * Answers property and event requests to the extension unit and builds the node objects that carry
 * them. The shared decoder checks a request first, and one it rejects never reaches the camera
 * endpoint. Each XuControl keeps its own list of enabled event handles and tells the endpoint as
 * entries come and go. SetCamera has to run before any property request or event enable can
 * succeed.
 */
#include "NodeControl.h"

#include <cstddef>

#include "camera/KsRecords.h"
#include "platform/win32/KsTopologyInfo.h"

namespace tessera::camera {
namespace {

namespace ks = tessera::camera::ks;

// The records the decoder reads are the ones this build's headers declare.
static_assert(sizeof(KSPROPERTY) == tessera::camera::kKsPropertySize, "KSPROPERTY as the decoder reads it");
static_assert(sizeof(KSP_NODE) == tessera::camera::kKsNodeSize, "KSP_NODE as the decoder reads it");
static_assert(sizeof(KSEVENT) == tessera::camera::kKsEventSize, "KSEVENT as the decoder reads it");
static_assert(sizeof(KSEVENTDATA) == tessera::camera::kKsEventData.size, "KSEVENTDATA as the decoder reads it");
// The size alone would not catch a handle that sits elsewhere in the record, so its offset is
// checked too.
static_assert(offsetof(KSEVENTDATA, EventHandle.Event) == tessera::camera::kKsEventData.handleOffset,
              "the event handle where the decoder reads it");

using com::Answers;

// A node instance: its own IKsControl on the camera, holding the filter.
class NodeObject : public com::ComObject<LiveObject, Answers<XuKsControl, kIidKsControl>,
                                         Answers<IKsNodeControl, IID_IKsNodeControl>> {
 public:
  NodeObject(IBaseFilter* filter, DWORD nodeId, std::shared_ptr<ICameraEndpoint> camera)
      : m_filter(filter), m_nodeId(nodeId) {
    m_filter->AddRef();
    SetCamera(std::move(camera));
  }
  // The base's XuControl is destroyed after this body and may still disable events then; its own
  // shared_ptr keeps the endpoint alive for that, even if this release ends the filter.
  ~NodeObject() override { m_filter->Release(); }

  HRESULT STDMETHODCALLTYPE put_NodeId(DWORD dwNodeId) override {
    if (dwNodeId >= kNodeCount) return E_INVALIDARG;
    m_nodeId = dwNodeId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_KsControl(PVOID) override { return S_OK; }

 private:
  IBaseFilter* m_filter;
  DWORD m_nodeId;
};

}  // namespace

XuControl::~XuControl() {
  // One notification goes out per entry left, so a handle enabled twice is disabled twice.
  for (HANDLE h : m_enabled) {
    if (m_camera) m_camera->Notification(false, h);
  }
}

// The driver's checks are the decoder's (camera/KsRecords.h), shared with
// the Linux layer.
HRESULT XuControl::Property(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                            ULONG* returned) {
  if (!returned) return E_POINTER;
  tessera::camera::XuPropertyRequest request;
  uint32_t sized = 0;
  HRESULT hr = tessera::camera::DecodeXuProperty(reinterpret_cast<const uint8_t*>(property), propertyLength, data,
                                                 dataLength, kXuNode, &request, &sized);
  *returned = sized;
  // The decoder's size is already in *returned here, so the caller receives it with a failure too.
  if (hr != ks::kOk) return hr;
  if (!m_camera) return Win32(ERROR_DEVICE_NOT_CONNECTED);
  uint32_t count = 0;
  hr = m_camera->Transfer(request.selector, request.isSet, request.node, static_cast<BYTE*>(data), dataLength,
                          &count);
  // A successful get reports the camera's count; a set or a failed transfer leaves the decoder's
  // size standing.
  if (SUCCEEDED(hr) && !request.isSet) *returned = count;
  return hr;
}

HRESULT XuControl::Event(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* returned) {
  if (returned) *returned = 0;
  tessera::camera::XuEventRequest request;
  HRESULT hr = tessera::camera::DecodeXuEvent(reinterpret_cast<const uint8_t*>(event), eventLength,
                                              static_cast<const uint8_t*>(data), dataLength,
                                              tessera::camera::kKsEventData, &request);
  if (hr != ks::kOk) return hr;
  HANDLE h = reinterpret_cast<HANDLE>(request.handle);
  if (!request.enable) {  // disable the event enabled with this data
    // Only the first match is removed: a handle enabled twice needs two disables. A handle enabled
    // through another node object is not in this list and ends in ERROR_NOT_FOUND.
    for (size_t i = 0; i < m_enabled.size(); ++i) {
      if (m_enabled[i] == h) {
        m_enabled.erase(m_enabled.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_camera) m_camera->Notification(false, h);
        return S_OK;
      }
    }
    return Win32(ERROR_NOT_FOUND);
  }
  if (!m_camera) return Win32(ERROR_DEVICE_NOT_CONNECTED);
  m_enabled.push_back(h);
  m_camera->Notification(true, h);
  return S_OK;
}

HRESULT CreateNodeObject(IBaseFilter* filter, DWORD nodeId, std::shared_ptr<ICameraEndpoint> camera, REFIID iid,
                         void** ppv) {
  // If the node does not answer to iid, CreateObject's release deletes it, and its hold on the
  // filter goes with it.
  return com::CreateObject<NodeObject>(iid, ppv, filter, nodeId, std::move(camera));
}

}  // namespace tessera::camera

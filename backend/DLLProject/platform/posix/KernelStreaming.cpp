// Kernel streaming on Linux: the node control object decodes the KSP_NODE,
// KSEVENT and KSEVENTDATA records the library builds, with the checks the
// camera's driver makes (camera/KsRecords.h, as the Windows virtual camera
// does), and hands them to the device's extension-unit endpoint.
#include <utility>

#include "camera/KsRecords.h"
#include "camera/PacketPath.h"
#include "platform/posix/Com.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;
namespace camera = tessera::camera;

namespace {

class NodeControl final : public ComObject<NodeControl, IKsControl> {
 public:
  // The endpoint is looked up once here, not per request; m_device keeps it.
  NodeControl(DeviceRef device, ULONG node)
      : m_device(std::move(device)),
        m_endpoint(m_device->endpoint.get()),
        m_observesRecords(m_endpoint && m_endpoint->ObservesRecords()),
        m_node(node) {}
  // The node object answers for IKsControl under all three names.
  static constexpr InterfaceEntry<NodeControl> kInterfaces[] = {
      {&IID_IUnknown, AnswerAs<NodeControl, IKsControl>},
      {&IID_IKsNodeControl, AnswerAs<NodeControl, IKsControl>},
      {&IID_IKsControl, AnswerAs<NodeControl, IKsControl>},
  };
  HRESULT Refusal(REFIID riid) const {
    return riid == IID_IKsControl && FAILED(m_device->controlResult) ? m_device->controlResult : S_OK;
  }
  TESSERA_PACKET_PATH NTSTATUS KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                      ULONG DataLength, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!m_endpoint) return E_INVALIDARG;
    const BYTE* p = reinterpret_cast<const BYTE*>(Property);
    if (m_observesRecords && p) m_endpoint->RawProperty(p, PropertyLength);
    camera::XuPropertyRequest request;
    HRESULT hr = camera::DecodeXuProperty(p, PropertyLength, PropertyData, DataLength, m_node, &request,
                                          BytesReturned);
    if (hr != camera::ks::kOk) return hr;
    // The decode refuses a null BytesReturned, so the endpoint writes it directly.
    return m_endpoint->Transfer(request.selector, request.isSet, request.node, static_cast<BYTE*>(PropertyData),
                                DataLength, BytesReturned);
  }

  NTSTATUS KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                   ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!m_endpoint) return E_INVALIDARG;
    const BYTE* event = reinterpret_cast<const BYTE*>(Event);
    const BYTE* data = static_cast<const BYTE*>(EventData);
    camera::XuEventRequest request;
    HRESULT hr = camera::DecodeXuEvent(event, EventLength, data, DataLength, camera::kKsEventData, &request);
    if (hr != camera::ks::kOk) return hr;
    if (m_observesRecords) m_endpoint->RawEvent(event, EventLength, data, DataLength);
    return m_endpoint->Notification(request.enable, reinterpret_cast<HANDLE>(request.handle));
  }

 private:
  DeviceRef m_device;
  ICameraEndpoint* m_endpoint;
  bool m_observesRecords;
  ULONG m_node;
};

}  // namespace

IKsControl* tessera::platform::detail::NewNodeControl(DeviceRef device, ULONG node) {
  return new NodeControl(std::move(device), node);
}

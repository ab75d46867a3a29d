// Kernel streaming on Linux: the node control object decodes the KSP_NODE,
// KSEVENT and KSEVENTDATA records the library builds (as a 32-bit process
// lays them out) and hands them to the device's extension-unit endpoint.
#include <utility>

#include "camera/ByteOrder.h"
#include "platform/posix/Com.h"

using namespace tessera::platform;
using namespace tessera::platform::detail;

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
  // The KSP_NODE record: set, id, flags, node id, reserved (32 bytes).
  NTSTATUS KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                      ULONG DataLength, ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!Property || PropertyLength < 32 || !m_endpoint) return E_INVALIDARG;
    const BYTE* p = reinterpret_cast<const BYTE*>(Property);
    if (m_observesRecords) m_endpoint->RawProperty(p, PropertyLength);
    ULONG selector = ReadLe32(p + 16), flags = ReadLe32(p + 20), node = ReadLe32(p + 24);
    const bool isGet = flags & KSPROPERTY_TYPE_GET, isSet = flags & KSPROPERTY_TYPE_SET;
    if (!(flags & KSPROPERTY_TYPE_TOPOLOGY) || !(isGet || isSet) || node != m_node) return E_INVALIDARG;
    ULONG returned = 0;
    HRESULT hr = m_endpoint->Property(selector, isSet, node, static_cast<BYTE*>(PropertyData), DataLength,
                                      &returned);
    if (BytesReturned) *BytesReturned = returned;
    return hr;
  }

  // KSEVENT (24 bytes, may be absent for a disable) and KSEVENTDATA (16 bytes).
  NTSTATUS KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                   ULONG* BytesReturned) override {
    if (BytesReturned) *BytesReturned = 0;
    if (!EventData || DataLength < 16 || !m_endpoint) return E_INVALIDARG;
    if (Event && EventLength < 24) return E_INVALIDARG;
    const BYTE* data = static_cast<const BYTE*>(EventData);
    if (m_observesRecords) {
      m_endpoint->RawEvent(reinterpret_cast<const BYTE*>(Event), EventLength, data, DataLength);
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ReadLe32(data + 4)));
    return m_endpoint->Notification(Event != nullptr, h);
  }

 private:
  DeviceRef m_device;
  IXuEndpoint* m_endpoint;
  bool m_observesRecords;
  ULONG m_node;
};

}  // namespace

IKsControl* tessera::platform::detail::NewNodeControl(DeviceRef device, ULONG node) {
  return new NodeControl(std::move(device), node);
}

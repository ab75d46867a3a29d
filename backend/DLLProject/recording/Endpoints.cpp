#include "recording/Endpoints.h"

#include <utility>

namespace tessera::recording {

RecordingEndpoint::RecordingEndpoint(std::shared_ptr<tessera::camera::ICameraEndpoint> inner, uint32_t device,
                                     Add add, std::function<void()> released)
    : m_inner(std::move(inner)), m_device(device), m_add(std::move(add)), m_released(std::move(released)) {}

RecordingEndpoint::~RecordingEndpoint() {
  if (m_released) m_released();
}

int32_t RecordingEndpoint::Transfer(uint32_t selector, bool isSet, uint32_t nodeId, uint8_t* data, uint32_t length,
                                    uint32_t* returned) {
  Entry e = TransferEntry(m_device, isSet, selector, nodeId, data, length);
  Clock::time_point began = Clock::now();
  int32_t hr = m_inner->Transfer(selector, isSet, nodeId, data, length, returned);
  Clock::time_point ended = Clock::now();
  if (!isSet && data) e.data.assign(data, data + length);
  e.returned = returned ? *returned : 0;
  e.result = hr;
  m_add(std::move(e), began, ended);
  return hr;
}

int32_t RecordingEndpoint::Notification(bool enable, void* event) {
  Entry e;
  e.kind = enable ? EntryKind::Enable : EntryKind::Disable;
  e.device = m_device;
  Clock::time_point began = Clock::now();
  int32_t hr = m_inner->Notification(enable, event);
  e.result = hr;
  m_add(std::move(e), began, Clock::now());
  return hr;
}

int32_t RecordingEndpoint::Open(uint32_t nodeId) {
  Entry e;
  e.kind = EntryKind::Open;
  e.device = m_device;
  e.node = nodeId;
  Clock::time_point began = Clock::now();
  int32_t hr = m_inner->Open(nodeId);
  e.result = hr;
  m_add(std::move(e), began, Clock::now());
  return hr;
}

}  // namespace tessera::recording

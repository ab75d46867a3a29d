// The recorded session at the camera side of the contract: an endpoint that
// records every request it passes on to another, and one that answers from a
// recording. The Linux layer and the Windows virtual camera use both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "camera/CameraEndpoint.h"
#include "recording/SessionPlayer.h"

namespace tessera::recording {

using Clock = std::chrono::steady_clock;

// Passes every request on to `inner` and hands each, as an entry of device
// `device`, to `add` with when it began and ended; `released` runs when the
// endpoint goes (with the host's control object).
class RecordingEndpoint final : public tessera::camera::ICameraEndpoint {
 public:
  using Add = std::function<void(Entry entry, Clock::time_point began, Clock::time_point ended)>;
  RecordingEndpoint(std::shared_ptr<tessera::camera::ICameraEndpoint> inner, uint32_t device, Add add,
                    std::function<void()> released);
  ~RecordingEndpoint() override;

  int32_t Open(uint32_t nodeId) override;
  int32_t Transfer(uint32_t selector, bool isSet, uint32_t nodeId, uint8_t* data, uint32_t length,
                   uint32_t* returned) override;
  int32_t Notification(bool enable, void* event) override;
  int UnitId(uint32_t nodeId) const override { return m_inner->UnitId(nodeId); }
  bool ObservesRecords() const override { return m_inner->ObservesRecords(); }
  void RawProperty(const uint8_t* record, uint32_t length) override { m_inner->RawProperty(record, length); }
  void RawEvent(const uint8_t* event, uint32_t eventLength, const uint8_t* data, uint32_t dataLength) override {
    m_inner->RawEvent(event, eventLength, data, dataLength);
  }

 private:
  std::shared_ptr<tessera::camera::ICameraEndpoint> m_inner;
  uint32_t m_device;
  Add m_add;
  std::function<void()> m_released;
};

// One device of a replayed session. With `fixedNode` >= 0 every request is
// taken as made on that node (a host with one extension unit of its own
// numbering, as the Windows filter is); else on the node the host names.
class ReplayEndpoint final : public tessera::camera::ICameraEndpoint {
 public:
  ReplayEndpoint(std::shared_ptr<SessionPlayer> player, uint32_t device, int unitId, int fixedNode = -1)
      : m_player(std::move(player)), m_device(device), m_unitId(unitId), m_fixedNode(fixedNode) {}

  int32_t Open(uint32_t nodeId) override { return m_player->Open(m_device, Node(nodeId)); }
  int32_t Transfer(uint32_t selector, bool isSet, uint32_t nodeId, uint8_t* data, uint32_t length,
                   uint32_t* returned) override {
    return m_player->Property(m_device, isSet, selector, Node(nodeId), data, length, returned);
  }
  int32_t Notification(bool enable, void*) override { return m_player->Notification(m_device, enable); }
  int UnitId(uint32_t) const override { return m_unitId; }

 private:
  uint32_t Node(uint32_t nodeId) const { return m_fixedNode >= 0 ? static_cast<uint32_t>(m_fixedNode) : nodeId; }

  std::shared_ptr<SessionPlayer> m_player;
  uint32_t m_device;
  int m_unitId;
  int m_fixedNode;
};

}  // namespace tessera::recording

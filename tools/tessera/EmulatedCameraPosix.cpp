/*
 * Builds the emulator from a model and a state folder and plugs it in; the other methods ask that
 * emulator, and answer empty before Start.
 */
#include "CameraEmulator.h"
#include "EmulatedCamera.h"
#include "platform/linux/Host.h"

namespace tessera::cli {

struct EmulatedCamera::Impl {
  std::unique_ptr<emulator::CameraEmulator> camera;
};

EmulatedCamera::EmulatedCamera() : m_impl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
EmulatedCamera::~EmulatedCamera() = default;

bool EmulatedCamera::Start(const std::string& model, const std::string& stateDir, std::string* error) {
  emulator::Options options;
  // An unparsed model falls back to A instead of failing.
  if (!emulator::ParseModel(model, &options.model)) options.model = emulator::Model::A;
  options.stateDir = stateDir;
  platform::SetRealCamerasEnabled(false);
  m_impl->camera = std::make_unique<emulator::CameraEmulator>(options);
  if (!m_impl->camera->Plug()) {
    *error = m_impl->camera->StateError();
    return false;
  }
  return true;
}

std::vector<std::string> EmulatedCamera::Violations() const {
  return m_impl->camera ? m_impl->camera->Violations() : std::vector<std::string>{};
}

std::string EmulatedCamera::StateError() const { return m_impl->camera ? m_impl->camera->StateError() : ""; }

}  // namespace tessera::cli

// What a portal video stream offers to its compositor. For the .cpp files of this folder.
#pragma once

#include <spa/pod/pod.h>
#include <array>
#include <cstdint>

namespace pelora {

// Owns the parameter objects of one pw_stream_connect() call: the six RGB formats at any size up to
// 8192x8192 and any rate, the header metadata, the cursor metadata and the kinds of memory. No
// modifier is offered, and memfd and memptr are asked for, so that buffers are mappable memory.
class PortalStreamParams {
  public:
    static constexpr uint32_t kCount = 4;

    PortalStreamParams();
    PortalStreamParams(const PortalStreamParams&) = delete;
    PortalStreamParams& operator=(const PortalStreamParams&) = delete;

    const spa_pod** data() { return params_.data(); }
    const spa_pod* format() const { return params_[0]; }

  private:
    alignas(8) std::array<uint8_t, 4096> buffer_;
    std::array<const spa_pod*, kCount> params_;
};

}  // namespace pelora

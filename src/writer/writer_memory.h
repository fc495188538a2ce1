// The memory that came with an order to open, each of its slots checked before it is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "writer_wire/shared_memory.h"
#include "writer_wire/wire.h"

namespace pelora {

// Lives on the writer's one thread.
class WriterMemory {
  public:
    WriterMemory() = default;

    // False when the descriptor doesn't hold what the order says. `pictureBytes`: what a picture's
    // slot must have room for at least.
    bool map(const wire::OpenOrder& order, const UniqueFd& fd, uint64_t pictureBytes);

    // Null for a slot that isn't there.
    const uint8_t* pictureSlot(uint32_t slot) const;
    const uint8_t* audioSlot(uint32_t slot) const;
    uint64_t pictureSlotBytes() const { return layout_.pictureSlotBytes; }

  private:
    wire::MemoryLayout layout_{};
    SharedMemory memory_;
};

}  // namespace pelora

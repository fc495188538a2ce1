#include "writer/writer_memory.h"

namespace pelora {

bool WriterMemory::map(const wire::OpenOrder& order, const UniqueFd& fd, uint64_t pictureBytes) {
    if (order.pictureSlots < 1 || order.pictureSlots > wire::kMostPictureSlots ||
        order.pictureSlotBytes < pictureBytes || order.pictureSlotBytes < 1 ||
        order.pictureSlotBytes > wire::kLargestSlotBytes) {
        return false;
    }
    layout_ = {order.pictureSlotBytes, order.pictureSlots};
    memory_ = SharedMemory::map(fd, layout_.bytes());
    return static_cast<bool>(memory_);
}

const uint8_t* WriterMemory::pictureSlot(uint32_t slot) const {
    return memory_ && slot < layout_.pictureSlots ? memory_.at(layout_.pictureOffset(slot))
                                                  : nullptr;
}

const uint8_t* WriterMemory::audioSlot(uint32_t slot) const {
    return memory_ && slot < wire::kAudioSlots ? memory_.at(wire::MemoryLayout::audioOffset(slot))
                                               : nullptr;
}

}  // namespace pelora

// Orders as no host of ours would give them: the writer touches no byte outside of the memory that
// came along, and goes on or gives up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "writer/writer_session.h"
#include "writer_wire/shared_memory.h"

namespace {

using namespace pelora;

// One order in the input: its size, whether memory comes with it, its bytes.
struct Head {
    uint16_t bytes;
    uint8_t withMemory;
};

// Debug lines would take all the time.
void keepQuiet(std::vector<uint8_t>& message) {
    wire::OrderHead head{};
    if (message.size() >= sizeof head) {
        std::memcpy(&head, message.data(), sizeof head);
        head.debugLog = 0;
        std::memcpy(message.data(), &head, sizeof head);
    }
}

// Encoders of large pictures would take all the time; sizes that are refused stay as they are.
void keepSmall(std::vector<uint8_t>& message) {
    wire::OpenOrder order{};
    if (message.size() != sizeof order) {
        return;
    }
    std::memcpy(&order, message.data(), sizeof order);
    if (order.head.kind == wire::OrderKind::kOpen) {
        if (order.width > 64 && order.width <= wire::kLargestSide) {
            order.width %= 64;
        }
        if (order.height > 64 && order.height <= wire::kLargestSide) {
            order.height %= 64;
        }
        // Whatever name it gives: the fuzzer's files go nowhere.
        std::memcpy(order.path, "/dev/null", 9);
        order.pathBytes = order.pathBytes > wire::kPathBytes ? order.pathBytes : 9;
        std::memcpy(message.data(), &order, sizeof order);
    }
}

// A descriptor of its own for each order, as the socket would give it.
UniqueFd memory() {
    UniqueFd fd;
    SharedMemory::create(wire::MemoryLayout{wire::pictureLayout(64, 64).bytes, 4}.bytes(), fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriterSession session([](const void* /*message*/, size_t /*bytes*/) {});
    for (Head head{}; size >= sizeof head;) {
        std::memcpy(&head, data, sizeof head);
        data += sizeof head;
        size -= sizeof head;
        // What is missing of a message is zeros: an order to open is 4 KiB.
        std::vector<uint8_t> message(head.bytes % (wire::kLargestOrderBytes + 2));
        const size_t given = std::min(message.size(), size);
        std::memcpy(message.data(), data, given);
        data += given;
        size -= given;
        keepQuiet(message);
        keepSmall(message);
        if (!session.take(message.data(), message.size(),
                          head.withMemory % 4 != 0 ? memory() : UniqueFd())) {
            break;
        }
    }
    session.finish();
    return 0;
}

// The streams that a portal granted, read from the answer of its Start call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _GVariant GVariant;

namespace pelora {

enum class PortalStreamKind : uint32_t { Monitor = 0, Window = 1 };

// Bits of the portal's source types, asked for and granted.
constexpr uint32_t kPortalSourceMonitor = 1;
constexpr uint32_t kPortalSourceWindow = 2;

// One granted stream. A plain value.
struct PortalStreamRecord {
    uint32_t nodeId = 0;  // of PipeWire
    PortalStreamKind kind = PortalStreamKind::Monitor;
    int32_t positionX = 0;  // in the compositor's space; only with hasPosition
    int32_t positionY = 0;
    int32_t width = 0;  // logical; only with hasSize, and then positive
    int32_t height = 0;
    bool hasPosition = false;
    bool hasSize = false;
    std::string title;  // the portal's own label, else "Screen" or "Window"
};

// The streams of an "a(ua{sv})", in its order; `outputTypes` is what was asked for and decides the
// kind of a stream that doesn't say its own. Another type of variant gives no streams. Throws
// "g_variant_iter_new failed for portal streams". Any thread.
std::vector<PortalStreamRecord> parsePortalStreams(GVariant* streams, uint32_t outputTypes);

}  // namespace pelora

#include "wayland/portal_streams.h"

#include <cstring>
#include <optional>
#include <utility>

#include "base/contract_error.h"
#include "wayland/glib_handles.h"

namespace pelora {
namespace {

constexpr uint32_t kSourceMask = kPortalSourceMonitor | kPortalSourceWindow;

// "(ii)" or "(uu)", bare or wrapped in variants; an unsigned pair keeps its bits.
std::optional<std::pair<int32_t, int32_t>> readPair(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        const GVariantPtr inner(g_variant_get_variant(value));
        return readPair(inner.get());
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(ii)"))) {
        gint32 first = 0;
        gint32 second = 0;
        g_variant_get(value, "(ii)", &first, &second);
        return std::pair(first, second);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(uu)"))) {
        guint32 first = 0;
        guint32 second = 0;
        g_variant_get(value, "(uu)", &first, &second);
        return std::pair(static_cast<int32_t>(first), static_cast<int32_t>(second));
    }
    return std::nullopt;
}

void readSize(GVariant* value, PortalStreamRecord& record) {
    const auto size = readPair(value);
    if (size && size->first >= 1 && size->second >= 1) {
        record.width = size->first;
        record.height = size->second;
        record.hasSize = true;
    }
}

void readPosition(GVariant* value, PortalStreamRecord& record) {
    if (const auto position = readPair(value)) {
        record.positionX = position->first;
        record.positionY = position->second;
        record.hasPosition = true;
    }
}

void readTitle(GVariant* value, PortalStreamRecord& record) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        return;
    }
    const char* title = g_variant_get_string(value, nullptr);
    if (title[0] != '\0') {
        record.title = title;
    }
}

void applySourceType(uint32_t sourceType, PortalStreamRecord& record) {
    if ((sourceType & kSourceMask) == kPortalSourceWindow) {
        record.kind = PortalStreamKind::Window;
    } else if ((sourceType & kPortalSourceMonitor) != 0) {
        record.kind = PortalStreamKind::Monitor;
    }
    // Anything else (a virtual source) leaves the kind that was asked for.
}

void readProperties(GVariant* properties, PortalStreamRecord& record) {
    const GVariantIterPtr iterator(g_variant_iter_new(properties));
    std::optional<uint32_t> sourceType;
    const char* key = nullptr;
    GVariant* raw = nullptr;
    while (g_variant_iter_next(iterator.get(), "{&sv}", &key, &raw)) {
        const GVariantPtr value(raw);
        if (key == nullptr || value == nullptr) {
            continue;
        }
        if (std::strcmp(key, "source_type") == 0) {
            if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
                sourceType = g_variant_get_uint32(value.get());
            }
        } else if (std::strcmp(key, "size") == 0) {
            readSize(value.get(), record);
        } else if (std::strcmp(key, "position") == 0) {
            readPosition(value.get(), record);
        } else if (std::strcmp(key, "id") == 0) {
            readTitle(value.get(), record);
        }
    }
    if (sourceType) {
        applySourceType(*sourceType, record);
    }
}

}  // namespace

std::vector<PortalStreamRecord> parsePortalStreams(GVariant* streams, uint32_t outputTypes) {
    std::vector<PortalStreamRecord> records;
    if (!g_variant_is_of_type(streams, G_VARIANT_TYPE("a(ua{sv})"))) {
        return records;
    }
    const GVariantIterPtr iterator(g_variant_iter_new(streams));
    if (iterator == nullptr) {
        throwContractError("g_variant_iter_new failed for portal streams");
    }
    const PortalStreamKind requestedKind = (outputTypes & kSourceMask) == kPortalSourceWindow
                                               ? PortalStreamKind::Window
                                               : PortalStreamKind::Monitor;
    guint32 nodeId = 0;
    GVariant* raw = nullptr;
    while (g_variant_iter_next(iterator.get(), "(u@a{sv})", &nodeId, &raw)) {
        const GVariantPtr properties(raw);
        PortalStreamRecord record;
        record.nodeId = nodeId;
        record.kind = requestedKind;
        readProperties(properties.get(), record);
        if (record.title.empty()) {
            record.title = record.kind == PortalStreamKind::Window ? "Window" : "Screen";
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace pelora

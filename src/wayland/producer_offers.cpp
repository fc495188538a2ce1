#include "wayland/producer_offers.h"

#include <spa/param/video/format.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>
#include <cerrno>
#include <utility>
#include <vector>

#include "wayland/portal_stream_params.h"

namespace pelora {
namespace {

constexpr size_t kSlackWords = 128;

}  // namespace

OfferVerdict judgeOffer(const spa_pod* offered, const spa_pod* wanted) {
    // What both have in common is no larger than both.
    std::vector<uint64_t> memory((SPA_POD_SIZE(offered) + SPA_POD_SIZE(wanted)) / 8 + kSlackWords);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory.data(), static_cast<uint32_t>(memory.size() * 8));
    spa_pod* common = nullptr;
    const int result = spa_pod_filter(&builder, &common, offered, wanted);
    if (result != -EINVAL) {
        return OfferVerdict::kFits;
    }
    const spa_pod_prop* modifier = spa_pod_find_prop(offered, nullptr, SPA_FORMAT_VIDEO_modifier);
    return modifier != nullptr && (modifier->flags & SPA_POD_PROP_FLAG_MANDATORY) != 0
               ? OfferVerdict::kDmaBufOnly
               : OfferVerdict::kNoFormat;
}

ProducerOffers::ProducerOffers(PipeWireConnection& connection,
                               uint32_t nodeId,
                               std::function<void(const char* text)> onHopeless)
    : onHopeless_(std::move(onHopeless)),
      node_(static_cast<pw_proxy*>(pw_registry_bind(
          connection.registry(), nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0))) {
    if (node_ == nullptr) {
        return;
    }
    static const pw_node_events kEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.param = onParam;
        return events;
    }();
    auto* node = reinterpret_cast<pw_node*>(node_.get());
    pw_node_add_listener(node, listener_.get(), &kEvents, this);
    pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    connection.whenAnswered([this] { judgeAll(); });
}

void ProducerOffers::onParam(void* data,
                             int /*seq*/,
                             uint32_t id,
                             uint32_t /*index*/,
                             uint32_t /*next*/,
                             const spa_pod* param) noexcept {
    if (id != SPA_PARAM_EnumFormat || param == nullptr) {
        return;
    }
    auto* self = static_cast<ProducerOffers*>(data);
    PortalStreamParams wanted;
    const OfferVerdict verdict = judgeOffer(param, wanted.format());
    ++self->offers_;
    self->fitting_ += verdict == OfferVerdict::kFits ? 1 : 0;
    self->dmaBufOnly_ += verdict == OfferVerdict::kDmaBufOnly ? 1 : 0;
}

void ProducerOffers::judgeAll() const {
    if (offers_ == 0 || fitting_ > 0) {
        return;
    }
    onHopeless_(dmaBufOnly_ > 0 ? "PipeWireFrameSource portal stream offers DMA-BUF pictures only"
                                : "PipeWireFrameSource portal stream offers no 8-bit RGB format");
}

}  // namespace pelora

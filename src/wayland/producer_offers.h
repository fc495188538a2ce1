// What the producer of a portal stream offers: tells early, and in words, that nothing can be
// agreed on. For the .cpp files of this folder.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/pod/pod.h>
#include <functional>
#include <memory>
#include <string>

#include "pipewire/connection.h"
#include "pipewire/stream_handles.h"

namespace pelora {

enum class OfferVerdict {
    kFits,
    kDmaBufOnly,  // its modifiers are mandatory: memory of the graphics card
    kNoFormat,    // no raw video in a format that is wanted
};

// Judges one format object as the link between the two would. Pure.
OfferVerdict judgeOffer(const spa_pod* offered, const spa_pod* wanted);

// Lives on the thread of its connection, which must outlive it.
class ProducerOffers {
  public:
    // Asks the daemon for all that the node offers. `onHopeless` is called inside an iterate(),
    // with a text that says why, when there are offers and none of them fits what
    // PortalStreamParams wants.
    ProducerOffers(PipeWireConnection& connection,
                   uint32_t nodeId,
                   std::function<void(const char* text)> onHopeless);
    ProducerOffers(const ProducerOffers&) = delete;
    ProducerOffers& operator=(const ProducerOffers&) = delete;

  private:
    struct ProxyDeleter {
        void operator()(pw_proxy* proxy) const noexcept { pw_proxy_destroy(proxy); }
    };

    static void onParam(void* data,
                        int seq,
                        uint32_t id,
                        uint32_t index,
                        uint32_t next,
                        const spa_pod* param) noexcept;
    void judgeAll() const;

    const std::function<void(const char* text)> onHopeless_;
    int offers_ = 0;
    int fitting_ = 0;
    int dmaBufOnly_ = 0;
    // The listener goes first.
    std::unique_ptr<pw_proxy, ProxyDeleter> node_;
    SpaHook listener_;
};

}  // namespace pelora

#include "wayland/producer_offers.h"

#include <gtest/gtest.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <array>
#include <optional>

#include "wayland/portal_stream_params.h"

namespace pelora {
namespace {

// An offer as a compositor makes it.
class Offer {
  public:
    explicit Offer(uint32_t format, std::optional<uint32_t> modifierFlags = std::nullopt) {
        const spa_rectangle size{1920, 1080};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, memory_.data(), static_cast<uint32_t>(memory_.size()));
        const spa_fraction variable{0, 1};
        spa_pod_frame frame{};
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
                            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_Fraction(&variable), 0);
        if (modifierFlags) {
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, *modifierFlags);
            spa_pod_builder_long(&builder, 0);
        }
        pod_ = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    }
    OfferVerdict verdict() const { return judgeOffer(pod_, PortalStreamParams().format()); }

  private:
    alignas(8) std::array<uint8_t, 1024> memory_{};
    const spa_pod* pod_ = nullptr;
};

TEST(ProducerOffers, EightBitRgbFits) {
    for (const uint32_t format :
         {SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_BGRA,
          SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRx}) {
        EXPECT_EQ(Offer(format).verdict(), OfferVerdict::kFits) << format;
    }
}

TEST(ProducerOffers, OtherFormatsDoNot) {
    for (const uint32_t format : {SPA_VIDEO_FORMAT_GRAY8, SPA_VIDEO_FORMAT_xRGB_210LE,
                                  SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_xRGB}) {
        EXPECT_EQ(Offer(format).verdict(), OfferVerdict::kNoFormat) << format;
    }
}

TEST(ProducerOffers, AModifierThatMustBeKeptMeansDmaBuf) {
    EXPECT_EQ(Offer(SPA_VIDEO_FORMAT_BGRx, SPA_POD_PROP_FLAG_MANDATORY).verdict(),
              OfferVerdict::kDmaBufOnly);
    EXPECT_EQ(Offer(SPA_VIDEO_FORMAT_BGRx, 0).verdict(), OfferVerdict::kFits);
}

}  // namespace
}  // namespace pelora

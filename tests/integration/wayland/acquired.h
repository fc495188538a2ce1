// What the tests do with an acquisition: wait for it, and give it back.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "rig/child_process.h"
#include "wayland/portal_acquisition.h"

namespace pelora {

// One acquisition and its answer.
class Acquired {
  public:
    explicit Acquired(PortalMainContext& context, uint32_t outputTypes = kPortalSourceMonitor)
        : context_(context) {
        portalScreencastAcquireInteractiveAsync(
            context, {outputTypes, false},
            [answer = answer_](const PortalScreencastAcquireResult& result,
                               const std::string& error) {
                answer->result = result;
                answer->error = error;
                ++answer->calls;
            });
    }
    ~Acquired() {
        if (answer_->calls > 0 && answer_->error.empty()) {
            const UniqueFd closing(answer_->result.pipewireFd);
            portalScreencastReleaseSession(context_, answer_->result.sessionObject);
        }
    }
    Acquired(const Acquired&) = delete;
    Acquired& operator=(const Acquired&) = delete;

    bool wait() const {
        return rig::waitUntil([&] { return answer_->calls > 0; });
    }
    int calls() const { return answer_->calls; }
    const std::string& error() const { return answer_->error; }
    const PortalScreencastAcquireResult& result() const { return answer_->result; }

  private:
    // Shared with the callback, which may outlive a test that failed.
    struct Answer {
        PortalScreencastAcquireResult result;
        std::string error;
        std::atomic<int> calls{0};
    };

    PortalMainContext& context_;
    std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

}  // namespace pelora

// Who hears one kind of event in JavaScript.
#pragma once

#include <napi.h>

#include <functional>
#include <memory>

#include "addon/js_thread_function.h"
#include "base/mutex.h"

namespace pelora {

// Any thread.
class EventCallback {
  public:
    // Makes the one argument of the listener, on its thread; null when Node-API refuses.
    using MakeArgument = std::function<napi_value(napi_env env)>;

    // The next events go to `function`; what was queued for the one before follows it.
    void set(std::shared_ptr<JsThreadFunction> function) EXCLUDES(mutex_);
    // Null until set() and after forget().
    std::shared_ptr<JsThreadFunction> current() const EXCLUDES(mutex_);
    // Whether set() was ever called.
    bool wasRegistered() const EXCLUDES(mutex_);
    // Nobody listens any more, and nobody minds.
    void forget() EXCLUDES(mutex_);

    // Queues a call of the listener and returns. Without one, or with one whose environment is
    // gone, the event is dropped, and false returned. `untilDelivered` is let go once the listener
    // has returned or the event was dropped.
    bool queue(const MakeArgument& makeArgument, const std::shared_ptr<void>& untilDelivered);

  private:
    mutable Mutex mutex_;
    std::shared_ptr<JsThreadFunction> function_ GUARDED_BY(mutex_);
    bool wasRegistered_ GUARDED_BY(mutex_) = false;
};

}  // namespace pelora

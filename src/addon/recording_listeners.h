// Who hears what a recording tells.
#pragma once

#include <memory>

#include "addon/event_callback.h"
#include "addon/js_thread_function.h"

namespace pelora {

// Any thread.
struct RecordingListeners {
    EventCallback complete;
    EventCallback started;
    EventCallback failed;
};

// What is to become somebody's listeners once a recording of theirs begins.
struct PreparedListeners {
    std::shared_ptr<JsThreadFunction> complete;
    std::shared_ptr<JsThreadFunction> started;
    std::shared_ptr<JsThreadFunction> failed;
};

}  // namespace pelora

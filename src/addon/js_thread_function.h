// The way from any thread to one JavaScript environment's thread.
#pragma once

#include <napi.h>

#include <atomic>
#include <functional>
#include <memory>

#include "base/mutex.h"

namespace pelora {

// Owns one thread-safe function of Node-API. Environments end (a terminated worker, Node itself)
// while recorder threads live on; from then on, or once released, post() only answers false.
class JsThreadFunction {
  public:
    // Runs on the JS thread with the function that was given to create(). Reports its own failures.
    using Job = std::function<void(napi_env env, napi_value function)>;

    // `function` may be empty, for jobs that don't need it. Keeps the environment's event loop
    // going until it is released or keepAliveWhile() says otherwise. JS thread. Throws Napi::Error.
    static std::shared_ptr<JsThreadFunction> create(Napi::Env env,
                                                    Napi::Function function,
                                                    const char* resourceName);

    JsThreadFunction(const JsThreadFunction&) = delete;
    JsThreadFunction& operator=(const JsThreadFunction&) = delete;

    // Any thread; never blocks. False: the job was destroyed and will never run.
    bool post(Job job) EXCLUDES(mutex_);
    // Any thread. What was posted still runs; nothing can be posted any more.
    void release() EXCLUDES(mutex_);
    // Keeps the environment's event loop going if there are `reasons` for it, which must outlive
    // this. At once when `current` is the environment, or else by a job. Any thread; `current` is
    // the environment whose thread this is, or null.
    void keepAliveWhile(const std::atomic<int>& reasons, napi_env current) EXCLUDES(mutex_);

  private:
    explicit JsThreadFunction(napi_env env) : env_(env) {}

    void open(Napi::Function function,
              const char* resourceName,
              std::shared_ptr<JsThreadFunction> self);
    void close(napi_threadsafe_function_release_mode mode) EXCLUDES(mutex_);

    static void runJob(napi_env env, napi_value function, void* context, void* data) noexcept;
    static void finalize(napi_env env, void* self, void* context) noexcept;
    static void environmentEnds(void* context) noexcept;

    const napi_env env_;
    bool hookIsInstalled_ = false;  // JS thread only
    Mutex mutex_;
    napi_threadsafe_function handle_ GUARDED_BY(mutex_) = nullptr;
    bool keepsAlive_ GUARDED_BY(mutex_) = true;
};

}  // namespace pelora

// Owners of GLib's handles. Only for the .cpp files of this folder.
#pragma once

#include <gio/gio.h>
#include <memory>

namespace pelora {

struct GObjectDeleter {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename Object>
using GObjectPtr = std::unique_ptr<Object, GObjectDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GVariantIterDeleter {
    void operator()(GVariantIter* iterator) const noexcept { g_variant_iter_free(iterator); }
};
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterDeleter>;

struct GMainContextDeleter {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

struct GMainLoopDeleter {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;

struct GSourceDeleter {
    void operator()(GSource* source) const noexcept { g_source_unref(source); }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

}  // namespace pelora

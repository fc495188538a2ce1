// Listing and geometry over XRandR and the window manager's client list.
#include "x11/discovery.h"

#include <X11/Xatom.h>
#include <cstdlib>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/error_trap.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr char kMonitorPathPrefix[] = "x11-monitor:";
constexpr size_t kMonitorPathPrefixLength = sizeof kMonitorPathPrefix - 1;
constexpr long kMaxClientListItems = 1024;

// One call in a trap of its own: what lies under the process-wide lock stays short, however many
// windows there are. Errors show as the call's own failure.
template <typename Call>
auto guarded(X11Display* display, Call&& call) {
    X11ErrorTrap trap(display, X11ErrorKind::Discovery);
    auto result = std::forward<Call>(call)();
    trap.finish();
    return result;
}

XRandrResourcesPtr screenResources(X11Display* display) {
    XRandrResourcesPtr resources = guarded(display, [&] {
        return XRandrResourcesPtr(XRRGetScreenResources(display, DefaultRootWindow(display)));
    });
    if (resources == nullptr) {
        throwContractError("XRRGetScreenResources failed");
    }
    return resources;
}

XRandrOutputInfoPtr outputInfo(X11Display* display,
                               XRRScreenResources* resources,
                               int outputIndex,
                               const char* failure) {
    XRandrOutputInfoPtr info = guarded(display, [&] {
        return XRandrOutputInfoPtr(
            XRRGetOutputInfo(display, resources, resources->outputs[outputIndex]));
    });
    if (info == nullptr) {
        throwContractError(failure);
    }
    return info;
}

XRandrCrtcInfoPtr activeCrtc(X11Display* display,
                             XRRScreenResources* resources,
                             const XRROutputInfo& output) {
    if (output.crtc == None) {
        throwContractError("monitor output has no active CRTC");
    }
    XRandrCrtcInfoPtr crtc = guarded(display, [&] {
        return XRandrCrtcInfoPtr(XRRGetCrtcInfo(display, resources, output.crtc));
    });
    if (crtc == nullptr) {
        throwContractError("XRRGetCrtcInfo failed");
    }
    return crtc;
}

void requireOutputIndex(int outputIndex, const XRRScreenResources& resources) {
    if (outputIndex < 0 || outputIndex >= resources.noutput) {
        throwContractError("monitor output index out of range");
    }
}

bool windowAttributes(X11Display* display, Window window, XWindowAttributes& attributes) {
    return guarded(display,
                   [&] { return XGetWindowAttributes(display, window, &attributes) != 0; });
}

std::string windowTitle(X11Display* display, Window window) {
    // XFetchName() gives nothing for a WM_NAME that isn't of type STRING.
    const XMemoryPtr<char> name = guarded(display, [&] {
        char* text = nullptr;
        const bool found = XFetchName(display, window, &text) != 0;
        XMemoryPtr<char> owned(text);
        return found ? std::move(owned) : nullptr;
    });
    return name == nullptr ? "Window" : x11TextToUtf8(name.get());
}

std::vector<Window> clientList(X11Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    const int status = guarded(display, [&] {
        unsigned long bytesAfter = 0;
        return XGetWindowProperty(display, DefaultRootWindow(display),
                                  XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                                  kMaxClientListItems, False, AnyPropertyType, &type, &format,
                                  &count, &bytesAfter, &data);
    });
    const XMemoryPtr<unsigned char> owned(data);
    if (status != Success) {
        throwContractError("XGetWindowProperty(_NET_CLIENT_LIST) failed");
    }
    // Xlib gives longs for format 32 only. Anybody may set the property in another format, and
    // reading that as longs would run past its end.
    if (data == nullptr || format != 32) {
        return {};
    }
    const auto* const ids = reinterpret_cast<const unsigned long*>(data);
    return {ids, ids + count};
}

// The length of a well-formed UTF-8 sequence that starts at `at`, or 0.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
    };
    const unsigned first = byte(at);
    const size_t length = first < 0x80                    ? 1
                          : first >= 0xC2 && first < 0xE0 ? 2
                          : first >= 0xE0 && first < 0xF0 ? 3
                          : first >= 0xF0 && first < 0xF5 ? 4
                                                          : 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const unsigned second = byte(at + 1);
    const bool overlong = (first == 0xE0 && second < 0xA0) || (first == 0xF0 && second < 0x90);
    const bool outside = (first == 0xED && second > 0x9F) || (first == 0xF4 && second > 0x8F);
    return length > 1 && (overlong || outside) ? 0 : length;
}

bool isUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

int countConnectedOutputs(X11Display* display, XRRScreenResources* resources) {
    int connected = 0;
    for (int i = 0; i < resources->noutput; ++i) {
        const XRandrOutputInfoPtr info = outputInfo(
            display, resources, i, "XRRGetOutputInfo failed while counting connected outputs");
        connected += info->connection == RR_Connected ? 1 : 0;
    }
    return connected;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

void parseMonitorPath(const std::string& path, int& outputIndex) {
    if (path.compare(0, kMonitorPathPrefixLength, kMonitorPathPrefix) != 0) {
        throwContractError("monitor path must start with x11-monitor:");
    }
    const std::string text = path.substr(kMonitorPathPrefixLength);
    if (text.empty()) {
        throwContractError("monitor path requires output index");
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') {
        throwContractError("monitor path output index must be an integer");
    }
    if (value < 0) {
        throwContractError("monitor path output index must be non-negative");
    }
    // Larger numbers keep their low 32 bits; the range check of the output list refuses them.
    outputIndex = static_cast<int>(static_cast<uint32_t>(value));
}

std::vector<MonitorDeviceRecord> x11ListMonitors(X11Display* display) {
    if (display == nullptr) {
        throwContractError("x11ListMonitors requires display");
    }
    const bool available = guarded(display, [&] {
        int eventBase = 0;
        int errorBase = 0;
        return XRRQueryExtension(display, &eventBase, &errorBase) != 0;
    });
    if (!available) {
        throwContractError("XRandR extension is not available");
    }
    const XRandrResourcesPtr resources = screenResources(display);
    std::vector<MonitorDeviceRecord> monitors;
    for (int i = 0; i < resources->noutput; ++i) {
        const XRandrOutputInfoPtr info =
            outputInfo(display, resources.get(), i, "XRRGetOutputInfo failed");
        if (info->connection != RR_Connected) {
            continue;
        }
        const std::string path = kMonitorPathPrefix + std::to_string(i);
        const bool named = info->name != nullptr && info->name[0] != '\0';
        monitors.push_back({path, named ? x11TextToUtf8(info->name) : path, path});
    }
    return monitors;
}

ResolutionRecord x11MonitorResolution(X11Display* display, const std::string& monitorPath) {
    int outputIndex = 0;
    parseMonitorPath(monitorPath, outputIndex);
    const XRandrResourcesPtr resources = screenResources(display);
    requireOutputIndex(outputIndex, *resources);
    const XRandrOutputInfoPtr output =
        outputInfo(display, resources.get(), outputIndex, "XRRGetOutputInfo failed");
    const XRandrCrtcInfoPtr crtc = activeCrtc(display, resources.get(), *output);
    return {static_cast<int32_t>(crtc->width), static_cast<int32_t>(crtc->height)};
}

std::vector<WindowDeviceRecord> x11ListWindows(X11Display* display, int skipWindowId) {
    if (display == nullptr) {
        throwContractError("x11ListWindows requires display");
    }
    std::vector<WindowDeviceRecord> windows;
    for (const Window window : clientList(display)) {
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(window));
        if (id == skipWindowId) {
            continue;
        }
        XWindowAttributes attributes{};
        if (!windowAttributes(display, window, attributes)) {
            throwContractError("XGetWindowAttributes failed for window");
        }
        if (attributes.width < 1 || attributes.height < 1) {
            continue;
        }
        WindowDeviceRecord record;
        record.windowId = id;
        record.title = windowTitle(display, window);
        record.left = attributes.x;
        record.top = attributes.y;
        record.right = attributes.x + attributes.width;
        record.bottom = attributes.y + attributes.height;
        windows.push_back(std::move(record));
    }
    return windows;
}

WindowRectResult x11WindowRect(X11Display* display, int windowId) {
    if (display == nullptr) {
        throwContractError("x11WindowRect requires display");
    }
    XWindowAttributes attributes{};
    if (windowId <= 0 || !windowAttributes(display, static_cast<Window>(windowId), attributes)) {
        return {};
    }
    return {true, static_cast<double>(attributes.x), static_cast<double>(attributes.y),
            static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
}

void x11ValidateCaptureRegion(const CaptureRegion& region, int rootWidth, int rootHeight) {
    if (region.x < 0) {
        throwContractError("monitor capture region x must be non-negative");
    }
    if (region.y < 0) {
        throwContractError("monitor capture region y must be non-negative");
    }
    if (region.width < 1) {
        throwContractError("monitor capture region width must be positive");
    }
    if (region.height < 1) {
        throwContractError("monitor capture region height must be positive");
    }
    // In 64 bits: the server's numbers may be anything.
    if (int64_t{region.x} + region.width > rootWidth) {
        throwContractError("monitor capture region exceeds root window width");
    }
    if (int64_t{region.y} + region.height > rootHeight) {
        throwContractError("monitor capture region exceeds root window height");
    }
}

CaptureRegion x11ResolveMonitorCaptureRegion(X11Display* display, int outputIndex) {
    if (display == nullptr) {
        throwContractError("x11ResolveMonitorCaptureRegion requires display");
    }
    XWindowAttributes root{};
    if (!windowAttributes(display, DefaultRootWindow(display), root)) {
        throwContractError("XGetWindowAttributes failed for root window");
    }
    const XRandrResourcesPtr resources = screenResources(display);
    requireOutputIndex(outputIndex, *resources);
    const int connected = countConnectedOutputs(display, resources.get());
    const XRandrOutputInfoPtr output =
        outputInfo(display, resources.get(), outputIndex, "XRRGetOutputInfo failed");
    if (output->connection != RR_Connected) {
        throwContractError("monitor output is not connected");
    }
    const XRandrCrtcInfoPtr crtc = activeCrtc(display, resources.get(), *output);
    if (connected == 1) {
        // A lone monitor may be panned over a larger root: all of it is captured.
        linuxDebugLog("x11ResolveMonitorCaptureRegion: single output uses root geometry " +
                      sizeText(root.width, root.height));
        return {0, 0, root.width, root.height};
    }
    const CaptureRegion region{crtc->x, crtc->y, static_cast<int32_t>(crtc->width),
                               static_cast<int32_t>(crtc->height)};
    x11ValidateCaptureRegion(region, root.width, root.height);
    linuxDebugLog("x11ResolveMonitorCaptureRegion: output " + std::to_string(outputIndex) +
                  " region " + std::to_string(region.x) + "," + std::to_string(region.y) + " " +
                  sizeText(region.width, region.height));
    return region;
}

std::string x11TextToUtf8(const std::string& text) {
    if (isUtf8(text)) {
        return text;
    }
    std::string converted;
    converted.reserve(text.size() * 2);
    for (const char character : text) {
        const auto code = static_cast<unsigned char>(character);
        if (code < 0x80) {
            converted += character;
        } else {
            converted += static_cast<char>(0xC0 | (code >> 6));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return converted;
}

}  // namespace pelora

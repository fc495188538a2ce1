// Listing and geometry over RandR and the window manager's client list.
#include "x11/discovery.h"

#include <xcb/randr.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/utf8.h"
#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr char kMonitorPathPrefix[] = "x11-monitor:";
constexpr size_t kMonitorPathPrefixLength = sizeof kMonitorPathPrefix - 1;
// In the protocol's units of four bytes.
constexpr uint32_t kMaxClientListItems = 1024;
constexpr uint32_t kMaxTitleUnits = 8192;
// Four requests for each.
constexpr size_t kWindowsInAFlight = kX11FlightRequests / 4;

using ResourcesAnswer = X11Answer<xcb_randr_get_screen_resources_reply_t>;
using OutputAnswer = X11Answer<xcb_randr_get_output_info_reply_t>;
using CrtcAnswer = X11Answer<xcb_randr_get_crtc_info_reply_t>;

xcb_window_t rootOf(const X11Requests& requests) {
    return static_cast<xcb_window_t>(DefaultRootWindow(requests.display()));
}

ResourcesAnswer screenResources(X11Requests& requests) {
    ResourcesAnswer resources;
    if (x11HasExtension(requests.display(), xcb_randr_id)) {
        // The server answers with what the version allows that a client says it knows.
        const auto version = xcb_randr_query_version(requests.connection(), XCB_RANDR_MAJOR_VERSION,
                                                     XCB_RANDR_MINOR_VERSION);
        const auto asked = xcb_randr_get_screen_resources(requests.connection(), rootOf(requests));
        requests.answer<xcb_randr_query_version_reply_t>(version);
        resources = requests.answer<xcb_randr_get_screen_resources_reply_t>(asked);
    }
    if (!resources) {
        throwContractError("XRRGetScreenResources failed");
    }
    return resources;
}

int outputCount(const ResourcesAnswer& resources) {
    return xcb_randr_get_screen_resources_outputs_length(resources.reply.get());
}

xcb_randr_get_output_info_cookie_t askForOutput(X11Requests& requests,
                                                const ResourcesAnswer& resources,
                                                int outputIndex) {
    return xcb_randr_get_output_info(
        requests.connection(),
        xcb_randr_get_screen_resources_outputs(resources.reply.get())[outputIndex],
        resources->config_timestamp);
}

// All outputs, in the order of the list, by one flight. A null answer throws `failure`.
std::vector<OutputAnswer> allOutputs(X11Requests& requests,
                                     const ResourcesAnswer& resources,
                                     const char* failure) {
    std::vector<xcb_randr_get_output_info_cookie_t> asked;
    asked.reserve(static_cast<size_t>(outputCount(resources)));
    for (int i = 0; i < outputCount(resources); ++i) {
        asked.push_back(askForOutput(requests, resources, i));
    }
    std::vector<OutputAnswer> outputs;
    outputs.reserve(asked.size());
    for (const auto cookie : asked) {
        outputs.push_back(requests.answer<xcb_randr_get_output_info_reply_t>(cookie));
    }
    const bool failed =
        std::any_of(outputs.begin(), outputs.end(), [](const auto& output) { return !output; });
    if (failed) {
        throwContractError(failure);
    }
    return outputs;
}

CrtcAnswer activeCrtc(X11Requests& requests,
                      const ResourcesAnswer& resources,
                      const OutputAnswer& output) {
    if (output->crtc == XCB_NONE) {
        throwContractError("monitor output has no active CRTC");
    }
    auto crtc = requests.answer<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info(requests.connection(), output->crtc, resources->config_timestamp));
    if (!crtc) {
        throwContractError("XRRGetCrtcInfo failed");
    }
    return crtc;
}

void requireOutputIndex(int outputIndex, const ResourcesAnswer& resources) {
    if (outputIndex < 0 || outputIndex >= outputCount(resources)) {
        throwContractError("monitor output index out of range");
    }
}

// What XGetWindowAttributes() asks for. GetGeometry alone would take a pixmap for a window.
struct AttributesQuery {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
};
using GeometryAnswer = X11Answer<xcb_get_geometry_reply_t>;

AttributesQuery askForAttributes(X11Requests& requests, xcb_window_t window) {
    return {xcb_get_window_attributes(requests.connection(), window),
            xcb_get_geometry(requests.connection(), window)};
}

// Null unless `window` is one.
GeometryAnswer takeAttributes(X11Requests& requests, const AttributesQuery& query) {
    const auto attributes = requests.answer<xcb_get_window_attributes_reply_t>(query.attributes);
    auto geometry = requests.answer<xcb_get_geometry_reply_t>(query.geometry);
    return attributes ? std::move(geometry) : GeometryAnswer{};
}

// A text property up to its first NUL; null where it isn't of this type.
const char* textOf(const X11Answer<xcb_get_property_reply_t>& property,
                   xcb_atom_t type,
                   std::string& text) {
    if (!property || property->type != type || property->format != 8) {
        return nullptr;
    }
    const auto* const characters =
        static_cast<const char*>(xcb_get_property_value(property.reply.get()));
    text.assign(characters, strnlen(characters, property->value_len));
    return text.c_str();
}

// The two properties that may hold a window's title.
struct TitleQuery {
    xcb_get_property_cookie_t plain;
    xcb_get_property_cookie_t utf8;
};

class Titles {
  public:
    explicit Titles(X11Requests& requests)
        : requests_(requests), atoms_(requests.atoms({"_NET_WM_NAME", "UTF8_STRING"})) {}

    TitleQuery ask(xcb_window_t window) {
        return {xcb_get_property(requests_.connection(), 0, window, XCB_ATOM_WM_NAME,
                                 XCB_ATOM_STRING, 0, kMaxTitleUnits),
                xcb_get_property(requests_.connection(), 0, window, atoms_[0], atoms_[1], 0,
                                 kMaxTitleUnits)};
    }
    // As XFetchName() gives it. It gives nothing for a name that Latin-1 can't write, whose type is
    // another then; the window manager's own property holds such a name.
    std::string take(const TitleQuery& query) {
        const auto plain = requests_.answer<xcb_get_property_reply_t>(query.plain);
        const auto utf8 = requests_.answer<xcb_get_property_reply_t>(query.utf8);
        std::string text;
        if (textOf(plain, XCB_ATOM_STRING, text) != nullptr) {
            return x11TextToUtf8(text);
        }
        if (textOf(utf8, atoms_[1], text) != nullptr && !text.empty()) {
            return x11TextToUtf8(text);
        }
        return "Window";
    }

  private:
    X11Requests& requests_;
    std::vector<xcb_atom_t> atoms_;
};

std::vector<xcb_window_t> clientList(X11Requests& requests) {
    const xcb_atom_t name = requests.atoms({"_NET_CLIENT_LIST"}).front();
    const auto list = requests.answer<xcb_get_property_reply_t>(
        xcb_get_property(requests.connection(), 0, rootOf(requests), name,
                         XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClientListItems));
    if (!list) {
        throwContractError("XGetWindowProperty(_NET_CLIENT_LIST) failed");
    }
    // Anybody may set the property in another format.
    if (list->format != 32) {
        return {};
    }
    const auto* const ids =
        static_cast<const xcb_window_t*>(xcb_get_property_value(list.reply.get()));
    return {ids, ids + list->value_len};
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
    X11Requests requests(display);
    if (!x11HasExtension(display, xcb_randr_id)) {
        throwContractError("XRandR extension is not available");
    }
    const ResourcesAnswer resources = screenResources(requests);
    const auto outputs = allOutputs(requests, resources, "XRRGetOutputInfo failed");
    std::vector<MonitorDeviceRecord> monitors;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto* const info = outputs[i].reply.get();
        if (info->connection != XCB_RANDR_CONNECTION_CONNECTED) {
            continue;
        }
        const std::string path = kMonitorPathPrefix + std::to_string(i);
        const auto* const name =
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info));
        const std::string title(name, strnlen(name, info->name_len));
        monitors.push_back({path, title.empty() ? path : x11TextToUtf8(title), path});
    }
    return monitors;
}

ResolutionRecord x11MonitorResolution(X11Display* display, const std::string& monitorPath) {
    int outputIndex = 0;
    parseMonitorPath(monitorPath, outputIndex);
    X11Requests requests(display);
    const ResourcesAnswer resources = screenResources(requests);
    requireOutputIndex(outputIndex, resources);
    const auto output = requests.answer<xcb_randr_get_output_info_reply_t>(
        askForOutput(requests, resources, outputIndex));
    if (!output) {
        throwContractError("XRRGetOutputInfo failed");
    }
    const CrtcAnswer crtc = activeCrtc(requests, resources, output);
    return {crtc->width, crtc->height};
}

std::vector<WindowDeviceRecord> x11ListWindows(X11Display* display, int skipWindowId) {
    if (display == nullptr) {
        throwContractError("x11ListWindows requires display");
    }
    X11Requests requests(display);
    std::vector<xcb_window_t> wanted;
    for (const xcb_window_t window : clientList(requests)) {
        if (static_cast<int32_t>(window) != skipWindowId) {
            wanted.push_back(window);
        }
    }
    Titles titles(requests);
    std::vector<WindowDeviceRecord> windows;
    for (size_t first = 0; first < wanted.size(); first += kWindowsInAFlight) {
        const size_t end = std::min(wanted.size(), first + kWindowsInAFlight);
        std::vector<std::pair<AttributesQuery, TitleQuery>> asked;
        for (size_t i = first; i < end; ++i) {
            asked.emplace_back(askForAttributes(requests, wanted[i]), titles.ask(wanted[i]));
        }
        bool vanished = false;
        for (size_t i = first; i < end; ++i) {
            // All answers are taken, also behind a window that has gone.
            const auto& [attributes, title] = asked[i - first];
            const GeometryAnswer geometry = takeAttributes(requests, attributes);
            WindowDeviceRecord record;
            record.title = titles.take(title);
            vanished = vanished || !geometry;
            if (!geometry || geometry->width < 1 || geometry->height < 1) {
                continue;
            }
            record.windowId = static_cast<int32_t>(wanted[i]);
            record.left = geometry->x;
            record.top = geometry->y;
            record.right = geometry->x + geometry->width;
            record.bottom = geometry->y + geometry->height;
            windows.push_back(std::move(record));
        }
        if (vanished) {
            throwContractError("XGetWindowAttributes failed for window");
        }
    }
    return windows;
}

WindowRectResult x11WindowRect(X11Display* display, int windowId) {
    if (display == nullptr) {
        throwContractError("x11WindowRect requires display");
    }
    if (windowId <= 0) {
        return {};
    }
    X11Requests requests(display);
    const GeometryAnswer geometry =
        takeAttributes(requests, askForAttributes(requests, static_cast<xcb_window_t>(windowId)));
    if (!geometry) {
        return {};
    }
    return {true, static_cast<double>(geometry->x), static_cast<double>(geometry->y),
            static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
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
    X11Requests requests(display);
    const GeometryAnswer root =
        takeAttributes(requests, askForAttributes(requests, rootOf(requests)));
    if (!root) {
        throwContractError("XGetWindowAttributes failed for root window");
    }
    const ResourcesAnswer resources = screenResources(requests);
    requireOutputIndex(outputIndex, resources);
    const auto outputs =
        allOutputs(requests, resources, "XRRGetOutputInfo failed while counting connected outputs");
    const auto isConnected = [](const OutputAnswer& output) {
        return output->connection == XCB_RANDR_CONNECTION_CONNECTED;
    };
    const auto& output = outputs[static_cast<size_t>(outputIndex)];
    if (!isConnected(output)) {
        throwContractError("monitor output is not connected");
    }
    const CrtcAnswer crtc = activeCrtc(requests, resources, output);
    if (std::count_if(outputs.begin(), outputs.end(), isConnected) == 1) {
        // A lone monitor may be panned over a larger root: all of it is captured.
        linuxDebugLog("x11ResolveMonitorCaptureRegion: single output uses root geometry " +
                      sizeText(root->width, root->height));
        return {0, 0, root->width, root->height};
    }
    const CaptureRegion region{crtc->x, crtc->y, crtc->width, crtc->height};
    x11ValidateCaptureRegion(region, root->width, root->height);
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

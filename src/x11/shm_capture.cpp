// One SysV segment, known to the server and mapped here, behind one XImage.
#include "x11/shm_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <exception>
#include <string>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/display.h"
#include "x11/error_trap.h"
#include "x11/io_error.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

// What shmat() answers when it fails.
char* const kNotMapped = reinterpret_cast<char*>(-1);  // NOLINT(performance-no-int-to-ptr)

}  // namespace

struct X11ShmCapture::Segment {
    // The image keeps a pointer to it.
    XShmSegmentInfo info{0, -1, kNotMapped, False};
    XImage* image = nullptr;
    bool attached = false;
};

X11ShmCapture::X11ShmCapture(X11Display* display)
    : display_(display), segment_(std::make_unique<Segment>()) {
    if (display == nullptr) {
        throwContractError("X11ShmCapture requires display");
    }
    x11EnsureThreadingInitialized();
    int major = 0;
    int minor = 0;
    bool available = false;
    bool versionKnown = false;
    x11Trapped(display, X11ErrorKind::ShmCapture, [&] {
        Bool sharedPixmaps = False;
        available = XShmQueryExtension(display) != 0;
        versionKnown = available && XShmQueryVersion(display, &major, &minor, &sharedPixmaps) != 0;
    });
    if (!available) {
        throwContractError("XShm extension is required for X11 screen capture");
    }
    if (!versionKnown) {
        throwContractError("XShmQueryVersion failed");
    }
    linuxDebugLog("X11ShmCapture: initialized XShm version " + std::to_string(major) + "." +
                  std::to_string(minor));
}

X11ShmCapture::~X11ShmCapture() {
    destroySegment();
}

void X11ShmCapture::destroySegment() noexcept {
    Segment& segment = *segment_;
    if (segment.attached) {
        segment.attached = false;
        try {
            x11Trapped(display_, X11ErrorKind::ShmCapture,
                       [&] { XShmDetach(display_, &segment.info); });
        } catch (const std::exception& failure) {
            // The server took its attachment with it.
            linuxDebugLog(std::string("X11ShmCapture.destroySegment: ") + failure.what());
        }
    }
    if (segment.image != nullptr) {
        // The pixels are the segment's, not malloc's.
        segment.image->data = nullptr;
        XDestroyImage(segment.image);
        segment.image = nullptr;
    }
    // Removal only takes effect when the last mapping goes: without this one the host would keep
    // the memory of every size that it ever recorded.
    if (segment.info.shmaddr != kNotMapped) {
        shmdt(segment.info.shmaddr);
        segment.info.shmaddr = kNotMapped;
    }
    if (segment.info.shmid >= 0) {
        shmctl(segment.info.shmid, IPC_RMID, nullptr);
        segment.info.shmid = -1;
    }
    width_ = 0;
    height_ = 0;
}

X11Image* X11ShmCapture::ensureSegment(int width, int height) {
    if (width < 1) {
        throwContractError("X11ShmCapture.ensureSegment requires width > 0");
    }
    if (height < 1) {
        throwContractError("X11ShmCapture.ensureSegment requires height > 0");
    }
    if (X11Image* const image = imageOfSize(width, height)) {
        return image;
    }
    destroySegment();
    x11RequireLiveDisplay(display_);
    const int screen = DefaultScreen(display_);
    Segment& segment = *segment_;
    segment.image =
        XShmCreateImage(display_, DefaultVisual(display_, screen),
                        static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                        &segment.info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (segment.image == nullptr) {
        throwContractError("XShmCreateImage failed");
    }
    const size_t sizeBytes = static_cast<size_t>(segment.image->bytes_per_line) *
                             static_cast<size_t>(segment.image->height);
    segment.info.shmid = shmget(IPC_PRIVATE, sizeBytes, IPC_CREAT | 0600);
    if (segment.info.shmid < 0) {
        throwContractError("shmget failed for X11 shm capture segment");
    }
    segment.info.shmaddr = static_cast<char*>(shmat(segment.info.shmid, nullptr, 0));
    if (segment.info.shmaddr == kNotMapped) {
        throwContractError("shmat failed for X11 shm capture segment");
    }
    segment.image->data = segment.info.shmaddr;
    bool attached = false;
    const std::string message = x11Trapped(display_, X11ErrorKind::ShmCapture, [&] {
        attached = XShmAttach(display_, &segment.info) != 0;
    });
    if (!attached) {
        throwContractError("XShmAttach failed for X11 shm capture segment");
    }
    if (!message.empty()) {
        throwContractError(message);
    }
    segment.attached = true;
    width_ = width;
    height_ = height;
    return segment.image;
}

X11Image* X11ShmCapture::tryGrab(X11Id drawable, int x, int y, int width, int height) {
    if (drawable == 0) {
        throwContractError("X11ShmCapture.tryGrab requires drawable");
    }
    XImage* const image = ensureSegment(width, height);
    bool grabbed = false;
    const std::string message = x11TrappedQuery(display_, X11ErrorKind::ShmCapture,
                                                [&] { grabbed = refill(drawable, x, y); });
    if (grabbed && message.empty()) {
        return image;
    }
    linuxDebugLog("X11ShmCapture.tryGrab failed: " +
                  (message.empty() ? std::string("XShmGetImage returned 0") : message));
    return nullptr;
}

X11Image* X11ShmCapture::imageOfSize(int width, int height) const {
    return width_ == width && height_ == height ? segment_->image : nullptr;
}

bool X11ShmCapture::refill(X11Id drawable, int x, int y) {
    return XShmGetImage(display_, drawable, segment_->image, x, y, AllPlanes) != 0;
}

X11Image* X11ShmCapture::grab(X11Id drawable, int x, int y, int width, int height) {
    X11Image* const image = tryGrab(drawable, x, y, width, height);
    if (image == nullptr) {
        const std::string& message = x11LastErrorMessage(X11ErrorKind::ShmCapture);
        throwContractError(message.empty() ? "XShmGetImage failed" : message);
    }
    return image;
}

}  // namespace pelora

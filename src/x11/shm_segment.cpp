#include "x11/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <utility>

#include "base/contract_error.h"
#include "x11/requests.h"

namespace pelora {
namespace {

// What shmat() answers when it fails.
void* const kNotMapped = reinterpret_cast<void*>(-1);  // NOLINT(performance-no-int-to-ptr)

// Marks the segment for removal at the end of its scope, when both sides hold it or neither ever
// will. Not earlier: some systems attach nobody to a segment that is marked.
class RemovedAtTheEnd {
  public:
    explicit RemovedAtTheEnd(int shmid) : shmid_(shmid) {}
    ~RemovedAtTheEnd() { shmctl(shmid_, IPC_RMID, nullptr); }
    RemovedAtTheEnd(const RemovedAtTheEnd&) = delete;
    RemovedAtTheEnd& operator=(const RemovedAtTheEnd&) = delete;

  private:
    int shmid_;
};

}  // namespace

void X11ShmSegment::require(size_t bytes) {
    if (capacity_ >= bytes) {
        return;
    }
    release();
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        throwContractError("shmget failed for X11 shm capture segment");
    }
    const RemovedAtTheEnd removal(shmid);
    void* const mapped = shmat(shmid, nullptr, 0);
    if (mapped == kNotMapped) {
        throwContractError("shmat failed for X11 shm capture segment");
    }
    memory_ = static_cast<uint8_t*>(mapped);
    try {
        attach(shmid);
    } catch (...) {
        release();
        throw;
    }
    capacity_ = bytes;
}

void X11ShmSegment::attach(int shmid) {
    X11Requests requests(display_);
    if (id_ == 0) {
        id_ = xcb_generate_id(requests.connection());
    }
    const xcb_void_cookie_t attached =
        xcb_shm_attach_checked(requests.connection(), id_, static_cast<uint32_t>(shmid), 0);
    // Also where the answer is given up: the server reads it some day.
    attached_ = true;
    const uint8_t error = requests.errorOf(attached);
    if (error != 0) {
        attached_ = false;
        throwContractError(x11ErrorMessage(display_, X11ErrorKind::ShmCapture, error));
    }
}

void X11ShmSegment::release() noexcept {
    if (std::exchange(attached_, false)) {
        x11Forget(display_, xcb_shm_detach_checked(x11ConnectionOf(display_), id_));
        x11Flush(display_);
    }
    if (memory_ != nullptr) {
        shmdt(memory_);
    }
    memory_ = nullptr;
    capacity_ = 0;
}

}  // namespace pelora

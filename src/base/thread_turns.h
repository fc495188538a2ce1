// How long a thread's turns are, over sched_setattr(2).
#pragma once

#include <chrono>

namespace pelora {

// Asks the scheduler for turns of this length for the calling thread: it is given the processor
// sooner when it wakes, and for a shorter time at once; its share stays what it is, and no
// privilege is needed. Linux takes 0.1 to 100 ms, from 6.12 on; an older kernel ignores the wish.
// False where it was refused. Threads that the caller starts inherit it.
bool setTurnLength(std::chrono::nanoseconds length) noexcept;

}  // namespace pelora

// The scheduling class of threads that poll.
#pragma once

namespace pelora {

// Puts the calling thread into SCHED_IDLE, or at nice 19 where that is refused, so that its polling
// only takes time that nobody else wants: the encoder comes first. Never fails loudly; a refusal of
// both is only logged.
void lowerCurrentThreadPriority() noexcept;

}  // namespace pelora

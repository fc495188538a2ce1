// clang's thread-safety annotations; they are empty for other compilers.
#pragma once

#if defined(__clang__)
#define PELORA_ANNOTATION(x) __attribute__((x))
#else
#define PELORA_ANNOTATION(x)
#endif

#define CAPABILITY(x) PELORA_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PELORA_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PELORA_ANNOTATION(guarded_by(x))
#define REQUIRES(...) PELORA_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PELORA_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELORA_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) PELORA_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PELORA_ANNOTATION(no_thread_safety_analysis)

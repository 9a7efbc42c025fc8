#pragma once
// Clang's thread-safety annotations: with them clang's -Wthread-safety checks at compile time that
// shared state is touched only under its lock. They expand to nothing for other compilers.

#if defined(__clang__)
#define VORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORN_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) VORN_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (a scoped guard).
#define SCOPED_CAPABILITY VORN_THREAD_ANNOTATION(scoped_lockable)
// A member or global read and written only under the lock.
#define GUARDED_BY(x) VORN_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read and written only under the lock.
#define PT_GUARDED_BY(x) VORN_THREAD_ANNOTATION(pt_guarded_by(x))
// A function that must be called with the lock held.
#define REQUIRES(...) VORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without the lock held (it takes it).
#define EXCLUDES(...) VORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define ACQUIRE(...) VORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases a lock held on entry.
#define RELEASE(...) VORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns a reference to the lock named.
#define RETURN_CAPABILITY(x) VORN_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis skips: keep it for code it cannot follow, with a comment saying why.
#define NO_THREAD_SAFETY_ANALYSIS VORN_THREAD_ANNOTATION(no_thread_safety_analysis)

// Clang's thread-safety annotations, so that the clang build
// (-Wthread-safety) checks which lock guards which field and which
// functions expect a lock held; empty on every other compiler. Every layer
// may use them. docs/lock_order.md gives the order the locks nest in.
//
// A lock class is a CAPABILITY, its scoped guard a SCOPED_CAPABILITY; a field
// is GUARDED_BY its lock (PT_GUARDED_BY when the lock guards what a pointer
// points at); a helper that runs under its caller's lock REQUIRES it (and is
// named ...Locked), one that takes it EXCLUDES it. NO_THREAD_SAFETY_ANALYSIS
// is for the few functions the analysis cannot follow, each with a comment
// on why.
#pragma once

#if defined(__clang__)
#define FLUVORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FLUVORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FLUVORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FLUVORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FLUVORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) FLUVORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) FLUVORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) FLUVORA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) FLUVORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) FLUVORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FLUVORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) FLUVORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) FLUVORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) FLUVORA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) FLUVORA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS FLUVORA_THREAD_ANNOTATION(no_thread_safety_analysis)

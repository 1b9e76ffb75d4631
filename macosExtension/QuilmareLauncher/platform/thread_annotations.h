// SPDX-License-Identifier: Apache-2.0
#pragma once

// What a lock guards and which functions must hold it, said in the code:
// clang checks them (-Wthread-safety); other compilers read them as nothing.

#if defined(__clang__)
#define QUILMARE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILMARE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) QUILMARE_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY QUILMARE_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only while `x` is held.
#define GUARDED_BY(x) QUILMARE_THREAD_ANNOTATION(guarded_by(x))
// A function its caller calls holding the locks named.
#define REQUIRES(...) QUILMARE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function its caller must not call holding the locks named: it takes them.
#define EXCLUDES(...) QUILMARE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or lets go of the locks named.
#define ACQUIRE(...) QUILMARE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUILMARE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

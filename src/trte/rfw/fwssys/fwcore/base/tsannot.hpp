#pragma once

// Thread-safety annotations: clang checks them with -Wthread-safety, other
// compilers see nothing. Fields name their lock, members the locks they need.

#if defined(__clang__)
#define TRTE_TSA_(x) __attribute__((x))
#else
#define TRTE_TSA_(x)
#endif

#define TRTE_CAPABILITY(x) TRTE_TSA_(capability(x))
#define TRTE_SCOPED_CAPABILITY TRTE_TSA_(scoped_lockable)
#define TRTE_GUARDED_BY(x) TRTE_TSA_(guarded_by(x))
#define TRTE_PT_GUARDED_BY(x) TRTE_TSA_(pt_guarded_by(x))
#define TRTE_REQUIRES(...) TRTE_TSA_(requires_capability(__VA_ARGS__))
#define TRTE_EXCLUDES(...) TRTE_TSA_(locks_excluded(__VA_ARGS__))
#define TRTE_ACQUIRE(...) TRTE_TSA_(acquire_capability(__VA_ARGS__))
#define TRTE_RELEASE(...) TRTE_TSA_(release_capability(__VA_ARGS__))
#define TRTE_TRY_ACQUIRE(...) TRTE_TSA_(try_acquire_capability(__VA_ARGS__))
#define TRTE_RETURN_CAPABILITY(x) TRTE_TSA_(lock_returned(x))
#define TRTE_NO_THREAD_SAFETY_ANALYSIS TRTE_TSA_(no_thread_safety_analysis)

#pragma once
// The checks of the hot path's caches.
//
// The UART, the PIC and the machine keep values derived from their state
// beside it, so that the code of every character reads one byte instead of
// working them out again: a UART's IIR and interrupt line, the PIC's
// unmasked requests, the machine's earliest deadline and its fuse. Each
// class has a check_caches() that works every such value out again from the
// live state and compares. Builds with assertions (Debug: the sanitizer,
// soak and fuzz trees) run the checks at every port access and every step
// of a wait; Release builds discard them at compile time (kCheckCaches).
#include <cstdint>
#include <string>

namespace pc {

#ifdef NDEBUG
inline constexpr bool kCheckCaches = false;
#else
inline constexpr bool kCheckCaches = true;
#endif

// A cache that disagrees with the state it is derived from: the emulated
// PC is wrong from here on, so these say which and abort (an exception
// could be caught by the program's own handlers and the run go on).
[[noreturn]] void cache_broken(const std::string& owner, const std::string& what);
// The same for a cache that holds `cached` where its state gives `live`.
[[noreturn]] void cache_broken(const std::string& owner, const char* cache, std::int64_t cached,
                               std::int64_t live);

// Tests break a cache through this (a friend of the classes checked), to
// show that the check catches it.
struct CacheCorruption;

}  // namespace pc

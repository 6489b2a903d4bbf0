#include "pc/cache_check.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void cache_broken(const std::string& owner, const std::string& what) {
    std::fprintf(stderr, "internal error: %s: %s\n", owner.c_str(), what.c_str());
    std::abort();
}

void cache_broken(const std::string& owner, const char* cache, std::int64_t cached,
                  std::int64_t live) {
    cache_broken(owner, std::string("the cached ") + cache + " is " + std::to_string(cached) +
                            ", its state gives " + std::to_string(live));
}

}  // namespace pc

#include "sim/flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

void Flash::erase() {
    pages_.clear();
    ++erases_;
}

bool Flash::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (address >= kSize || bytes.size() > kSize - address) return false;
    // One page look-up for each run of bytes within a page.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        auto& page = pages_[a / kPageSize];
        if (!page) {
            page = std::make_unique<Page>();
            std::memset(page->data, kErased, kPageSize);
        }
        const std::uint32_t offset = a % kPageSize;
        const std::size_t run = std::min<std::size_t>(bytes.size() - i, kPageSize - offset);
        std::memcpy(page->data + offset, bytes.data() + i, run);
        for (std::size_t k = 0; k < run; ++k) page->written.set(offset + k);
        i += run;
    }
    return true;
}

std::uint8_t Flash::read(std::uint32_t address) const {
    const auto it = pages_.find(address / kPageSize);
    return it == pages_.end() ? kErased : it->second->data[address % kPageSize];
}

bool Flash::written(std::uint32_t address) const {
    const auto it = pages_.find(address / kPageSize);
    return it != pages_.end() && it->second->written.test(address % kPageSize);
}

std::size_t Flash::written_count() const {
    std::size_t n = 0;
    for (const auto& [index, page] : pages_) n += page->written.count();
    return n;
}

std::vector<Flash::Segment> Flash::segments() const {
    std::vector<Segment> out;
    for (const auto& [index, page] : pages_) {
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!page->written.test(i)) continue;
            const std::uint32_t a = index * kPageSize + i;
            if (out.empty() || out.back().address + out.back().bytes.size() != a) {
                out.push_back({a, {}});
            }
            out.back().bytes.push_back(page->data[i]);
        }
    }
    return out;
}

std::uint16_t Flash::checksum() const {
    // Pages never written hold kErased throughout.
    std::uint32_t sum =
        static_cast<std::uint32_t>((kSize / kPageSize - pages_.size()) * kPageSize * kErased);
    for (const auto& [index, page] : pages_) {
        for (std::uint8_t b : page->data) sum += b;
    }
    return static_cast<std::uint16_t>(sum);
}

}  // namespace sim

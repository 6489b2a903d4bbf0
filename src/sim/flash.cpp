/*
 * Stores the flash contents sparsely: a page is created when something in it is first written, and
 * an absent page reads as erased throughout. Each page keeps its bytes and a written bit for each,
 * so a byte written with the erased value still differs from one never written. write() updates
 * both together, while the const readers create no pages.
 */
#include "sim/flash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

void Flash::erase() {
    pages_.clear();
    // The page it pointed to has just been freed.
    last_page_ = nullptr;
    ++erases_;
}

bool Flash::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // Subtracting from kSize cannot wrap, as adding a large length to the address could. A refused
    // write changes nothing.
    if (address >= kSize || bytes.size() > kSize - address) return false;
    // One page look-up for each run of bytes within a page.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        Page& p = page(a / kPageSize);
        const std::uint32_t offset = a % kPageSize;
        const std::size_t run = std::min<std::size_t>(bytes.size() - i, kPageSize - offset);
        std::memcpy(p.data + offset, bytes.data() + i, run);
        set_written(p, offset, run);
        i += run;
    }
    return true;
}

Flash::Page& Flash::find_page(std::uint32_t index) {
    auto& page = pages_[index];
    if (!page) {
        page = std::make_unique<Page>();
        std::memset(page->data, kErased, kPageSize);
    }
    last_index_ = index;
    last_page_ = page.get();
    return *page;
}

void Flash::set_written(Page& page, std::uint32_t offset, std::size_t count) {
    std::uint32_t bit = offset;
    const std::uint32_t end = offset + static_cast<std::uint32_t>(count);
    while (bit < end) {
        const std::uint32_t in_word = bit % kWordBits;
        const std::uint32_t n = std::min(end - bit, kWordBits - in_word);
        // Shifting by the full word width is undefined, hence the separate case. With 64-bit
        // words, offset 60 and count 10 set bits 60 to 63 of one word, then 0 to 5 of the next.
        const std::uint64_t ones = n == kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        page.written[bit / kWordBits] |= ones << in_word;
        bit += n;
    }
}

std::uint8_t Flash::read(std::uint32_t address) const {
    const auto it = pages_.find(address / kPageSize);
    return it == pages_.end() ? kErased : it->second->data[address % kPageSize];
}

bool Flash::written(std::uint32_t address) const {
    const auto it = pages_.find(address / kPageSize);
    return it != pages_.end() && it->second->test(address % kPageSize);
}

std::size_t Flash::written_count() const {
    std::size_t n = 0;
    for (const auto& [index, page] : pages_) {
        for (std::uint64_t word : page->written) n += static_cast<std::size_t>(std::popcount(word));
    }
    return n;
}

std::vector<Flash::Segment> Flash::segments() const {
    std::vector<Segment> out;
    for (const auto& [index, page] : pages_) {
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!page->test(i)) continue;
            const std::uint32_t a = index * kPageSize + i;
            // A segment continues across a page border when the next page visited starts right
            // where it ended.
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
    // The low 16 bits stay exact even if the 32-bit sum wraps, since 65536 divides its modulus.
    return static_cast<std::uint16_t>(sum);
}

}  // namespace sim

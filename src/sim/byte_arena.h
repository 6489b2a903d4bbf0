#pragma once
// Storage for many short byte strings that live until they are all cleared:
// each is copied into the current chunk, and a view of it stays valid until
// clear(). Nothing is allocated per string, and nothing already stored moves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace sim {

class ByteArena {
  public:
    std::span<const std::uint8_t> store(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return {};
        if (chunks_.empty() || used_ + bytes.size() > chunks_.back().size) {
            const std::size_t size = std::max(kChunk, bytes.size());
            // Not zeroed first: every byte handed out is written before.
            chunks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(size), size});
            used_ = 0;
        }
        std::uint8_t* at = chunks_.back().bytes.get() + used_;
        std::memcpy(at, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {at, bytes.size()};
    }
    // Every view handed out is gone; one chunk is kept for what comes next.
    void clear() {
        if (chunks_.size() > 1 || (!chunks_.empty() && chunks_[0].size != kChunk)) {
            chunks_.erase(chunks_.begin() + (chunks_[0].size == kChunk ? 1 : 0), chunks_.end());
        }
        used_ = 0;
    }

  private:
    static constexpr std::size_t kChunk = 64 * 1024;
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> bytes;  // never move, whatever chunks_ does
        std::size_t size;
    };
    std::vector<Chunk> chunks_;
    std::size_t used_ = 0;  // of the last chunk
};

}  // namespace sim

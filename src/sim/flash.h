#pragma once
// The receiver's flash memory: the whole 24-bit address space of an S2
// record, 16 MiB, erased to 0xFF. Stored sparsely in pages, so an image costs
// only the pages that were written. It remembers which bytes were written
// since the last erase, for tests.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace sim {

class Flash {
  public:
    static constexpr std::uint32_t kSize = 1u << 24;
    static constexpr std::uint8_t kErased = 0xFF;

    // Every byte back to kErased, nothing written.
    void erase();
    // How many times erase() ran: the image is a new one once it has.
    std::uint64_t erase_count() const { return erases_; }
    // Writes bytes at address; false (and nothing written) when they do not
    // all fit below kSize.
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::uint8_t read(std::uint32_t address) const;
    bool written(std::uint32_t address) const;
    std::size_t written_count() const;

    // The written bytes as runs of consecutive addresses, ascending.
    struct Segment {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
        bool operator==(const Segment&) const = default;
    };
    std::vector<Segment> segments() const;

    // The application checksum: the sum of every byte of the flash, modulo
    // 65536 (erased bytes count as 0xFF).
    std::uint16_t checksum() const;

  private:
    static constexpr std::uint32_t kPageSize = 4096;
    static constexpr std::uint32_t kWordBits = 64;
    struct Page {
        std::uint8_t data[kPageSize];
        std::uint64_t written[kPageSize / kWordBits];  // a bit for each byte, by address
        bool test(std::uint32_t offset) const {
            return (written[offset / kWordBits] >> (offset % kWordBits)) & 1u;
        }
    };
    // Marks `count` bytes from `offset` written, a word of bits at a time.
    static void set_written(Page& page, std::uint32_t offset, std::size_t count);
    // The page of `index`, made (erased) when there is none.
    Page& page(std::uint32_t index) {
        if (last_page_ != nullptr && last_index_ == index) return *last_page_;
        return find_page(index);
    }
    Page& find_page(std::uint32_t index);
    std::map<std::uint32_t, std::unique_ptr<Page>> pages_;  // by page number
    // The page written last: a load writes each page many times in a row.
    std::uint32_t last_index_ = 0;
    Page* last_page_ = nullptr;
    std::uint64_t erases_ = 0;
};

}  // namespace sim

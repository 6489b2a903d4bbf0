/*
 * Writes S-record files of made-up data that depend only on the spec, so equal specs give equal
 * files. write_firmware puts out a header, the data lines and an end record; each goes through
 * `record`, which builds one Line on the stack and writes it at once. Memory use therefore does
 * not grow with the file.
 */
#include "firmware_file.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kxbench {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

struct Line {
    // Type, count, address, data, checksum and line end, two characters to a byte. Nothing checks
    // the bounds while bytes are added, so callers must keep to these sizes.
    char text[2 + 2 + 8 + 2 * 256 + 2 + 2];
    int length = 0;
    unsigned sum = 0;

    void start(int type) {
        text[0] = 'S';
        text[1] = static_cast<char>('0' + type);
        length = 2;
        sum = 0;
    }
    void byte(unsigned b) {
        text[length++] = kHex[(b >> 4) & 0xF];
        text[length++] = kHex[b & 0xF];
        sum += b & 0xFF;
    }
    // After the count, address, data and checksum bytes: the line end.
    void finish(std::FILE* out) {
        text[length++] = '\r';
        text[length++] = '\n';
        if (std::fwrite(text, 1, static_cast<std::size_t>(length), out) !=
            static_cast<std::size_t>(length)) {
            throw std::runtime_error("writing the firmware file failed");
        }
    }
};

void record(std::FILE* out, int type, int address_bytes, std::uint32_t address,
            const std::uint8_t* data, int n) {
    Line line;
    line.start(type);
    // The count covers address, data and checksum and must fit one byte: with 3 address bytes that
    // leaves 255 - 3 - 1 = 251 for data, the limit write_firmware checks.
    const unsigned count = static_cast<unsigned>(address_bytes + n + 1);
    line.byte(count);
    for (int i = address_bytes - 1; i >= 0; --i) line.byte(address >> (8 * i));
    for (int i = 0; i < n; ++i) line.byte(data[i]);
    // The ones' complement of the sum's low byte. An end record for address 0 sums to 3, giving
    // FC: "S9030000FC".
    line.byte(~line.sum & 0xFF);
    line.finish(out);
}

}  // namespace

std::uint64_t data_size_for_file(std::uint64_t file_bytes, int line_bytes) {
    // 32 data bytes make 78 characters, so 10240 bytes of file hold 131 full lines, or 4192 data
    // bytes. Header and end record are not counted.
    const std::uint64_t per_line = 2 + 2 + 6 + 2 * static_cast<std::uint64_t>(line_bytes) + 2 + 2;
    return file_bytes / per_line * static_cast<std::uint64_t>(line_bytes);
}

std::uint64_t write_firmware(const std::string& path, const FirmwareSpec& spec) {
    if (spec.line_bytes < 1 || spec.line_bytes > 251)
        throw std::invalid_argument("line bytes must be 1..251");
    const std::uint64_t span = spec.wrap != 0 ? spec.wrap : spec.size;
    // The sum is 64 bits wide and cannot wrap.
    if (spec.base + span > (1u << 24))
        throw std::invalid_argument("the image must fit 24-bit addresses");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"),
                                                        std::fclose);
    if (!out) throw std::runtime_error("cannot create " + path);

    static const char header[] = "HVCODE sample";
    record(out.get(), 0, 2, 0, reinterpret_cast<const std::uint8_t*>(header), sizeof header - 1);
    std::uint32_t state = spec.seed;
    std::uint8_t data[256];
    std::uint64_t offset = 0;
    while (offset < spec.size) {
        std::uint64_t in_window = spec.wrap != 0 ? offset % spec.wrap : offset;
        std::uint64_t n = spec.size - offset;
        if (n > static_cast<std::uint64_t>(spec.line_bytes))
            n = static_cast<std::uint64_t>(spec.line_bytes);
        // A line stops at the window's end: a wrap of 100 gives lines of 32, 32, 32 and 4 bytes.
        if (spec.wrap != 0 && n > spec.wrap - in_window) n = spec.wrap - in_window;
        // Each window again gives the same bytes: a file that gives one
        // address two values is refused.
        if (spec.wrap != 0 && in_window == 0) state = spec.seed;
        for (std::uint64_t i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            data[i] = static_cast<std::uint8_t>(state >> 24);
        }
        record(out.get(), 2, 3, spec.base + static_cast<std::uint32_t>(in_window), data,
               static_cast<int>(n));
        offset += n;
    }
    record(out.get(), 9, 2, spec.base & 0xFFFF, nullptr, 0);
    const long size = std::ftell(out.get());
    // Closing writes out what is still buffered, so its result counts too; release() keeps the
    // pointer from closing the file twice.
    if (std::fclose(out.release()) != 0 || size < 0)
        throw std::runtime_error("writing " + path + " failed");
    return static_cast<std::uint64_t>(size);
}

}  // namespace kxbench

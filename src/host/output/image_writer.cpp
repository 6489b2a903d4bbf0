/*
 * Turns the written runs of a flash into a raw image and an S-record text in memory, then replaces
 * two files on disk with them. Both come from one list of segments, so they describe the same
 * contents. The disk work runs in stages, and a failing stage returns at once with a message
 * saying what the files hold at that point.
 */
#include "host/output/image_writer.h"

#include <algorithm>
#include <cstring>

#include "pc/file_replace.h"

namespace host {
namespace {

void put_hex(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// "S<type>", count, address of `address_bytes` bytes, data, checksum: the
// ones' complement of the low byte of the sum of count, address and data.
void put_record(std::string& out, char type, std::uint32_t address, int address_bytes,
                std::span<const std::uint8_t> data) {
    // The count covers address, data and the checksum byte: 3 + 32 + 1 = 36, written as 24. It
    // must fit one byte, so a two-byte address leaves room for at most 252 data bytes.
    const auto count = static_cast<std::uint8_t>(address_bytes + data.size() + 1);
    unsigned sum = count;
    out += 'S';
    out += type;
    put_hex(out, count);
    for (int i = address_bytes - 1; i >= 0; --i) {
        const auto byte = static_cast<std::uint8_t>(address >> (8 * i));
        sum += byte;
        put_hex(out, byte);
    }
    for (std::uint8_t byte : data) {
        sum += byte;
        put_hex(out, byte);
    }
    // The cast keeps the low byte of the complement. The end record has count 3 and address 0, so
    // the sum is 3 and the line reads S9030000FC.
    put_hex(out, static_cast<std::uint8_t>(~sum));
    out += '\n';
}

std::string failed(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

}  // namespace

std::vector<std::uint8_t> binary_image(FlashSegments segments) {
    if (segments.empty()) return {};
    const std::uint32_t base = segments.front().address;
    const auto& last = segments.back();
    // Runs of 4 bytes at 0x100 and 2 at 0x110 give 0x112 - 0x100 = 18 bytes, 12 of them gap. This
    // relies on the last segment ending highest.
    std::vector<std::uint8_t> image(last.address + last.bytes.size() - base, sim::Flash::kErased);
    for (const auto& s : segments) {
        std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + (s.address - base));
    }
    return image;
}

std::string srecord_image(FlashSegments segments, std::string_view header) {
    std::string out;
    put_record(out, '0', 0, 2,
               std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    for (const auto& s : segments) {
        const std::span<const std::uint8_t> bytes(s.bytes);
        // Lines restart at each segment, so none spans a gap; a run of 70 bytes gives lines of 32,
        // 32 and 6.
        for (std::size_t at = 0; at < bytes.size(); at += kSrecordLineBytes) {
            const std::size_t n = std::min(kSrecordLineBytes, bytes.size() - at);
            put_record(out, '2', static_cast<std::uint32_t>(s.address + at), 3,
                       bytes.subspan(at, n));
        }
    }
    put_record(out, '9', 0, 2, {});
    return out;
}

std::string write_image_files(const std::string& basename, const sim::Flash& flash) {
    // Kept in a local because both builders only view the segments through a span.
    const std::vector<sim::Flash::Segment> segments = flash.segments();
    const std::vector<std::uint8_t> binary = binary_image(segments);
    const std::string srec = srecord_image(segments, "kxsim");
    const std::string bin_path = basename + ".bin";
    const std::string srec_path = basename + ".s19";
    const std::string unchanged = "; " + bin_path + " and " + srec_path + " left as they were";

    // Both written before either is put in place: a full disk leaves the
    // two files of the last image, never one of each.
    std::string bin_temp;
    std::string srec_temp;
    if (const int error =
            pc::write_new_file(bin_path.c_str(), binary.data(), binary.size(), bin_temp)) {
        return failed(bin_path, error) + unchanged;
    }
    if (const int error =
            pc::write_new_file(srec_path.c_str(), srec.data(), srec.size(), srec_temp)) {
        pc::discard_new_file(bin_temp);
        return failed(srec_path, error) + unchanged;
    }
    if (const int error = pc::put_new_file(bin_temp, bin_path.c_str())) {
        pc::discard_new_file(srec_temp);
        return failed(bin_path, error) + unchanged;
    }
    // The .bin is already replaced here, so a failure leaves the pair mixed and the message must
    // say so.
    if (const int error = pc::put_new_file(srec_temp, srec_path.c_str())) {
        return failed(srec_path, error) + "; " + bin_path + " holds the new image, " + srec_path +
               " is as it was";
    }
    // Both paths share the basename and so the directory; one sync covers both renames.
    if (const int error = pc::sync_directory_of(bin_path.c_str())) {
        return failed(bin_path, error) + "; " + bin_path + " and " + srec_path +
               " hold the new image, which a power loss may still take back";
    }
    return "";
}

}  // namespace host

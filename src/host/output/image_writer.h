#pragma once
// The simulated receiver's flash image as files, for kxsim:
// - BASENAME.bin: every byte from the lowest to the highest written address,
//   unwritten bytes in between as the erased value 0xFF;
// - BASENAME.s19: the written runs as S2 records (24-bit addresses), an S0
//   header before them and an S9 end record after them.
// An image with nothing written gives an empty .bin and an S-record file of
// header and end only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/flash.h"

namespace host {

using FlashSegments = std::span<const sim::Flash::Segment>;

// Data bytes per S2 line.
inline constexpr std::size_t kSrecordLineBytes = 32;

// segments: ascending and not overlapping, as sim::Flash::segments() gives them.
std::vector<std::uint8_t> binary_image(FlashSegments segments);
// One record a line, each ended by LF.
std::string srecord_image(FlashSegments segments, std::string_view header);

// Writes BASENAME.bin and BASENAME.s19, each to a new file renamed over the
// old one; both new files are written (and flushed to the disk) before
// either is renamed, so a write that fails leaves both old files, and their
// directory is flushed to the disk after both renames. Returns "" or a message naming the file,
// the system's reason and what the two files hold now.
std::string write_image_files(const std::string& basename, const sim::Flash& flash);

}  // namespace host

#pragma once
// Reading what sysfs tells (a tty's device number, the consoles, a USB
// device's strings, a latency timer), bounded: a sysfs attribute holds at
// most a page, so more than that is read from no file.
#include <filesystem>
#include <optional>
#include <string>

namespace host {

// At most this many bytes of an attribute are read.
constexpr std::size_t kAttributeLimit = 4096;

// What `file` holds (its first kAttributeLimit bytes); nullopt when it
// cannot be read.
std::optional<std::string> read_attribute_text(const std::filesystem::path& file);

// The first line of the attribute `file`, without its trailing blanks;
// nullopt when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& file);

// The attribute as a whole number ("16\n"), if that is all it holds.
std::optional<int> read_number_attribute(const std::filesystem::path& file);

}  // namespace host

#include "host/serial/sysfs_attribute_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace host {

std::optional<std::string> read_attribute_text(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[kAttributeLimit];
    std::size_t size = 0;
    bool failed = false;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return std::string(buffer, size);
}

std::optional<std::string> read_attribute(const std::filesystem::path& file) {
    std::optional<std::string> text = read_attribute_text(file);
    if (!text) return std::nullopt;
    text->erase(std::min(text->find('\n'), text->size()));
    while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back())))
        text->pop_back();
    return text;
}

std::optional<int> read_number_attribute(const std::filesystem::path& file) {
    const std::optional<std::string> text = read_attribute(file);
    if (!text) return std::nullopt;
    std::size_t start = 0;
    while (start < text->size() && std::isspace(static_cast<unsigned char>((*text)[start])))
        ++start;
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data() + start, end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

}  // namespace host

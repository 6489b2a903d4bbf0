#include "host/output/output_file.h"

namespace host {

std::string short_write(std::size_t written, std::size_t size) {
    return "only " + std::to_string(written) + " of " + std::to_string(size) +
           " bytes written (is the disk full?)";
}

}  // namespace host

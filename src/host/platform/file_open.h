#pragma once
// The platform's opener of the data file (pc/file_open.h), installed by
// prepare_platform().
#include "pc/file_open.h"

namespace host {

pc::OpenedFile open_data_file(const char* path);

}  // namespace host

#pragma once

#include <memory>

#include "platform/open_file.h"

namespace zv {

// The Linux OpenFile over `descriptor`, which it owns from now on (closed when
// the object is dropped or closed). For the Linux folder that opens files.
[[nodiscard]] std::unique_ptr<OpenFile> linux_open_file(int descriptor);

}  // namespace zv

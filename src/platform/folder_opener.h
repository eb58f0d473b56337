#pragma once

#include <expected>
#include <memory>
#include <string>

namespace zv {

// Shows a folder to the user in the desktop's file manager.
class FolderOpener {
  public:
    virtual ~FolderOpener() = default;

    // Starts the file manager with `path` as its one argument (no shell) and
    // does not wait for it. Linux opens only an absolute local path: a URL
    // scheme, a relative path or an option-like text is refused. Thread-safe.
    // Failure texts: "Not an absolute local path: " + path (Linux); the
    // system's description of why the program could not start.
    [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& path) const = 0;
};

// Linux: xdg-open, started directly (no shell) and reaped in the background.
[[nodiscard]] std::unique_ptr<FolderOpener> make_system_folder_opener();

}  // namespace zv

#pragma once

#include <expected>
#include <memory>
#include <string>

namespace zv {

// Shows a folder to the user in the desktop's file manager.
class FolderOpener {
  public:
    virtual ~FolderOpener() = default;

    // Starts the file manager with `path` as its one argument (no shell, no
    // checks on the path; Linux passes a path beginning with "-" as "./" + path
    // so it cannot be read as an option) and does not wait for it. Thread-safe.
    // Failure texts: the system's description of why the program could not start.
    [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& path) const = 0;
};

// Linux: xdg-open, started directly (no shell) and reaped in the background.
[[nodiscard]] std::unique_ptr<FolderOpener> make_system_folder_opener();

}  // namespace zv

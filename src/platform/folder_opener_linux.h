#pragma once

#include <memory>
#include <string>

#include "platform/child_reaper_linux.h"
#include "platform/folder_opener.h"

namespace zv {

// Opens folders with a program of the freedesktop kind ("xdg-open PATH"),
// looked up on PATH and started directly, without a shell. The child is not
// waited for; the opener's ChildReaper collects it when it ends, so no zombie
// stays (the opener's end waits a second at most for one still running). Holds the
// program name and the reaper; thread-safe; not copyable.
class XdgFolderOpener final : public FolderOpener {
  public:
    // `program` is the opener to start; tests point it at a stand-in.
    explicit XdgFolderOpener(std::string program = "xdg-open");

    // Starts `program path` when `path` is absolute (begins with "/"); anything
    // else (a relative path, a URL such as file:// or smb://, an option such as
    // "--help", the empty text) starts nothing.
    // Failure texts: "Not an absolute local path: " + path; the system's
    // description of why the program could not start (for example "No such
    // file or directory" when it is not installed).
    [[nodiscard]] std::expected<void, std::string> open(const std::string& path) const override;

  private:
    std::string program_;
    std::unique_ptr<ChildReaper> reaper_;  // never null
};

}  // namespace zv

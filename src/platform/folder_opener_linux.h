#pragma once

#include <string>

#include "platform/folder_opener.h"

namespace zv {

// Opens folders with a program of the freedesktop kind ("xdg-open PATH"),
// looked up on PATH and started directly, without a shell. The child is not
// waited for; a detached thread reaps it when it ends, so no zombie stays.
// Holds only the program name; thread-safe.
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
};

}  // namespace zv

#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/autostart.h"

namespace zv {

// Where the desktop program may lie, as one process sees it.
struct DesktopProgramPlaces {
    // The running executable's file (platform/running_executable.h); empty
    // when unknown.
    std::string running_executable;
    // The folder `cmake --install` puts the programs in.
    std::string installed_folder;
};

// The desktop program that start at login is to start, as an absolute path:
// the file named desktop_program_name (commands/product_values.h) beside the
// running executable (the desktop program itself, or zorvane-invoke, which is
// installed next to it), else the one in the installed folder (a tool run
// from elsewhere, such as a build tree, on a machine where the program is
// installed). Each must be an executable file. Failure text:
// "the desktop program {name} is neither beside {running executable} nor in
// {installed folder}". Reads the file system; thread-safe.
[[nodiscard]] std::expected<std::string, std::string> find_desktop_program(
    const DesktopProgramPlaces& places);

// The XDG autostart entry of the desktop program (product_values.h: its id,
// name, description and icon) as every process of the agent writes it. The
// program is found anew by each enable(), which fails with "Cannot write the
// autostart entry: " + find_desktop_program's text when it is not found;
// otherwise as make_xdg_autostart. disable() needs no program. Thread-safe.
[[nodiscard]] std::unique_ptr<Autostart> make_desktop_autostart(DesktopProgramPlaces places);

// make_desktop_autostart for this process (its running executable and the
// folder the build installs into). Lives for the whole process.
[[nodiscard]] const Autostart& desktop_autostart();

}  // namespace zv

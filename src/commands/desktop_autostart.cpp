/*
 * Writes and removes the autostart entry of the desktop program, looking for that program on disk
 * at each enabling. The lookup tries the folder of the running executable first and the installed
 * folder second, and the path found goes into a short-lived XDG entry object that does the
 * writing. Between calls just the two places are kept, so a program installed there later is found
 * without a restart.
 */
#include "commands/desktop_autostart.h"

#include <filesystem>
#include <system_error>

#include "commands/product_values.h"
#include "platform/running_executable.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links, as fs::status does, so a link to a program counts. One execute bit of
// the three is enough: mode 0750 passes and 0640 does not, whoever the current user is. A missing
// file gives false, not an exception.
bool is_executable_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    constexpr fs::perms any_exec =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) &&
           (status.permissions() & any_exec) != fs::perms::none;
}

std::unique_ptr<Autostart> entry_for(std::string program) {
    return make_xdg_autostart(std::string(product_identifier), std::move(program),
                              std::string(product_name), std::string(product_description),
                              std::string(product_identifier));
}

class DesktopAutostart final : public Autostart {
  public:
    explicit DesktopAutostart(DesktopProgramPlaces places) : places_(std::move(places)) {}

    [[nodiscard]] std::expected<void, std::string> enable() const override {
        auto program = find_desktop_program(places_);
        if (!program) {
            return std::unexpected("Cannot write the autostart entry: " + program.error());
        }
        return entry_for(std::move(*program))->enable();
    }

    [[nodiscard]] std::expected<void, std::string> disable() const override {
        return entry_for({})->disable();
    }

  private:
    DesktopProgramPlaces places_;
};

}  // namespace

std::expected<std::string, std::string> find_desktop_program(const DesktopProgramPlaces& places) {
    const fs::path name{std::string(desktop_program_name)};
    if (!places.running_executable.empty()) {
        const fs::path beside = fs::path(places.running_executable).parent_path() / name;
        // A relative path would depend on the working directory, which need not be the same at
        // login, so it is passed over even when the file exists.
        if (beside.is_absolute() && is_executable_file(beside)) {
            return beside.string();
        }
    }
    const fs::path installed = fs::path(places.installed_folder) / name;
    if (installed.is_absolute() && is_executable_file(installed)) {
        return installed.string();
    }
    return std::unexpected("the desktop program " + name.string() + " is neither beside " +
                           (places.running_executable.empty() ? std::string("this program")
                                                              : places.running_executable) +
                           " nor in " + places.installed_folder);
}

std::unique_ptr<Autostart> make_desktop_autostart(DesktopProgramPlaces places) {
    return std::make_unique<DesktopAutostart>(std::move(places));
}

// The local static is made once, even when several threads call first. The running executable's
// path is fixed at that moment; an unknown one becomes empty, and the lookup then goes straight to
// the installed folder.
const Autostart& desktop_autostart() {
    // Immutable once made; every call finds the program anew.
    static const auto autostart = make_desktop_autostart({
        .running_executable = running_executable().value_or(""),
        .installed_folder = std::string(installed_program_folder),
    });
    return *autostart;
}

}  // namespace zv

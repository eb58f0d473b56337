#pragma once

#include <expected>
#include <memory>
#include <string>

namespace zv {

// Starting the program with the user's session: an entry the desktop reads at
// login, which starts the program minimised. Stateless between calls; safe
// from any thread (two calls at once leave one whole entry or none).
class Autostart {
  public:
    virtual ~Autostart() = default;

    // Writes the entry (replacing one already there) as a whole: a reader
    // never sees half of it. Failure texts, each after "Cannot write the
    // autostart entry: ": why the program cannot be written into an entry
    // (see make_xdg_autostart; nothing is written then); the system's text.
    [[nodiscard]] virtual std::expected<void, std::string> enable() const = 0;

    // Removes the entry; no entry is a success. Failure text:
    // "Cannot remove the autostart entry: " + the system's text.
    [[nodiscard]] virtual std::expected<void, std::string> disable() const = 0;
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/{application_id}.desktop
// ({home}/.config when XDG_CONFIG_HOME is unset or not absolute; the
// environment is read at every call). Its Exec line starts `executable` with
// --minimized, quoted and escaped as desktop entries require, so that a
// desktop session starts exactly that file. enable() refuses a program it
// cannot write that way, with these texts:
//   "the program's path is not absolute: {path}"
//   "the program's path holds a line break or another control character,
//    which a desktop entry cannot hold"
//   "the program's path is not UTF-8 text, which a desktop entry must be"
//   "desktop sessions cannot start a program whose path holds a %: {path}"
// `name`, `comment` and `icon` fill the entry's keys of those names.
[[nodiscard]] std::unique_ptr<Autostart> make_xdg_autostart(std::string application_id,
                                                            std::string executable,
                                                            std::string name, std::string comment,
                                                            std::string icon);

// The switch that the entry passes: start with the window minimised (or
// hidden to the tray).
inline constexpr const char* minimized_switch = "--minimized";

}  // namespace zv

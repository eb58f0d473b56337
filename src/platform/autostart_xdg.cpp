#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/autostart.h"
#include "platform/join_path.h"
#include "platform/known_folders.h"
#include "platform/system_error_text.h"

namespace zv {
namespace {

// The length of the UTF-8 sequence that `lead` begins, the bits it carries,
// and the smallest code point it may encode (anything below is overlong);
// length 0 for a byte that begins no sequence.
struct Utf8Lead {
    std::size_t length = 0;
    char32_t bits = 0;
    char32_t smallest = 0;
};

Utf8Lead utf8_lead(unsigned char lead) {
    if ((lead & 0xe0U) == 0xc0U) {
        return {2, lead & 0x1fU, 0x80};
    }
    if ((lead & 0xf0U) == 0xe0U) {
        return {3, lead & 0x0fU, 0x800};
    }
    if ((lead & 0xf8U) == 0xf0U) {
        return {4, lead & 0x07U, 0x10000};
    }
    return {};
}

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80U) {
            ++i;
            continue;
        }
        const Utf8Lead sequence = utf8_lead(lead);
        if (sequence.length == 0 || text.size() - i < sequence.length) {
            return false;
        }
        char32_t code = sequence.bits;
        for (std::size_t k = 1; k < sequence.length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0U) != 0x80U) {
                return false;
            }
            code = (code << 6U) | (next & 0x3fU);
        }
        if (code < sequence.smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

// Why `program` cannot be the program of an Exec line, or nullopt when it can.
std::optional<std::string> unwritable_program(std::string_view program) {
    if (!program.starts_with('/')) {
        return "the program's path is not absolute: " + std::string(program);
    }
    // A key file value is one line, and a string value holds no control
    // characters at all: a line break would end the key and begin another.
    if (std::ranges::any_of(program, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        })) {
        return "the program's path holds a line break or another control character, which a "
               "desktop entry cannot hold";
    }
    if (!is_utf8(program)) {
        return "the program's path is not UTF-8 text, which a desktop entry must be";
    }
    // A literal % is written %% in an Exec line, but GLib (GNOME's sessions)
    // and KDE's KIO look the program up under the written name before they
    // undo the %%, find nothing, and skip the entry without a word: an entry
    // that would never start anything is refused instead.
    if (program.find('%') != std::string_view::npos) {
        return "desktop sessions cannot start a program whose path holds a %: " +
               std::string(program);
    }
    return std::nullopt;
}

// One argument of the Exec key, as the entry's text holds it: in double
// quotes (which every reserved character needs) with ", `, $ and \ escaped
// by a backslash (the Exec rules), and then every backslash doubled (the
// escapes of a string value, which a reader undoes first). Only for text
// that unwritable_program accepts (no control character, no %).
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        value += c;
        if (c == '\\') {
            value += '\\';
        }
    }
    return value;
}

// A string value of the entry on one line: line breaks would end the value.
std::string one_line(std::string_view text) {
    std::string value;
    for (const char c : text) {
        if (c == '\n') {
            value += "\\n";
        } else if (c == '\r') {
            value += "\\r";
        } else if (c == '\\') {
            value += "\\\\";
        } else {
            value += c;
        }
    }
    return value;
}

std::string config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const auto home = system_known_folders().profile();
    return join_path(home.value_or("/"), ".config");
}

std::expected<void, std::string> make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error_text(errno));
    }
    return {};
}

std::expected<void, std::string> write_whole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

class XdgAutostart final : public Autostart {
  public:
    XdgAutostart(std::string id, std::string executable, std::string name, std::string comment,
                 std::string icon)
        : id_(std::move(id)),
          executable_(std::move(executable)),
          name_(std::move(name)),
          comment_(std::move(comment)),
          icon_(std::move(icon)) {}

    [[nodiscard]] std::expected<void, std::string> enable() const override {
        if (const auto refused = unwritable_program(executable_)) {
            return std::unexpected("Cannot write the autostart entry: " + *refused);
        }
        const auto written = write_entry();
        if (!written) {
            return std::unexpected("Cannot write the autostart entry: " + written.error());
        }
        return {};
    }

    [[nodiscard]] std::expected<void, std::string> disable() const override {
        const std::string path = entry_path(config_home());
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected("Cannot remove the autostart entry: " +
                                   system_error_text(errno));
        }
        return {};
    }

  private:
    std::string entry_path(const std::string& home) const {
        return join_path(join_path(home, "autostart"), id_ + ".desktop");
    }

    std::string entry_text() const {
        std::string text = "[Desktop Entry]\nType=Application\n";
        text += "Name=" + one_line(name_) + "\n";
        text += "Comment=" + one_line(comment_) + "\n";
        text += "Exec=" + exec_argument(executable_) + " " + minimized_switch + "\n";
        text += "Icon=" + one_line(icon_) + "\n";
        text += "Terminal=false\n";
        text += "X-GNOME-Autostart-enabled=true\n";
        return text;
    }

    std::expected<void, std::string> write_entry() const {
        const std::string home = config_home();
        if (auto made = make_folder(home); !made) {
            return made;
        }
        const std::string folder = join_path(home, "autostart");
        if (auto made = make_folder(folder); !made) {
            return made;
        }
        // Written beside the entry and renamed over it, so the desktop never
        // reads half an entry; the temporary name is unique to this process.
        const std::string path = entry_path(home);
        const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return std::unexpected(system_error_text(errno));
        }
        auto written = write_whole(fd, entry_text());
        if (written && ::fsync(fd) != 0) {
            written = std::unexpected(system_error_text(errno));
        }
        ::close(fd);
        if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
            written = std::unexpected(system_error_text(errno));
        }
        if (!written) {
            ::unlink(temporary.c_str());
        }
        return written;
    }

    std::string id_;
    std::string executable_;
    std::string name_;
    std::string comment_;
    std::string icon_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(std::string application_id, std::string executable,
                                              std::string name, std::string comment,
                                              std::string icon) {
    return std::make_unique<XdgAutostart>(std::move(application_id), std::move(executable),
                                          std::move(name), std::move(comment), std::move(icon));
}

}  // namespace zv

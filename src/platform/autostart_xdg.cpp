#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/system_error_text.h"

namespace zv {
namespace {

// A value of the desktop entry's Exec key: the argument in double quotes with
// ", `, $ and \ escaped by a backslash (the Exec rules), and then every
// backslash doubled (the rules of a string value).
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

#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// The operations of the window shell and its page services that a page may ask
// for, each named "{service}.{operation}".
namespace page_operation {
inline constexpr std::string_view event_listen = "event.listen";
inline constexpr std::string_view event_unlisten = "event.unlisten";
inline constexpr std::string_view dialog_message = "dialog.message";
inline constexpr std::string_view dialog_confirm = "dialog.confirm";
inline constexpr std::string_view dialog_choose_folder = "dialog.choose_folder";
inline constexpr std::string_view notification_is_permission_granted =
    "notification.is_permission_granted";
inline constexpr std::string_view notification_request_permission =
    "notification.request_permission";
inline constexpr std::string_view notification_notify = "notification.notify";
inline constexpr std::string_view shell_open = "shell.open";
}  // namespace page_operation

// Which shell operations the page of one window may call. The program's own
// commands need no grant; everything else is refused unless listed.
struct PageGrant {
    std::string_view window_label;
    std::span<const std::string_view> allowed;

    // Success when `operation` is listed. Failure text:
    // "Not allowed: {operation} is not granted to window {label}".
    [[nodiscard]] std::expected<void, std::string> check(std::string_view operation) const;
};

// Window `main`: listening to and un-listening from events, and the dialog's
// message, confirm and folder chooser. Nothing else (no notifications, no opening of links).
[[nodiscard]] const PageGrant& main_window_grant();

}  // namespace zv

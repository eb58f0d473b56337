#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zv {

// The folder for this user's files of the running session (a socket where the
// running program can be found, its lock): one that no other user can reach,
// so that nobody else can plant a socket or hold a lock there.
//
// $XDG_RUNTIME_DIR when it is set, absolute and passes check_private_folder
// (private_folder.h); a value that does not (say one kept from another user's
// session across su) is passed over. Otherwise the folder
// "{fallback_name}-{uid}" in the temporary folder ($TMPDIR when absolute, else
// /tmp), created with mode 0700 when missing. That name can be guessed, so an
// existing one must pass check_private_folder too: one made by another user,
// or opened to others, is never used.
//
// Failure texts: check_private_folder's texts for the fallback folder;
// "Cannot create {path}: " + the system's description.
// Reads the environment at every call and keeps nothing; thread-safe as long
// as nobody changes the environment meanwhile.
[[nodiscard]] std::expected<std::string, std::string> private_runtime_folder(
    std::string_view fallback_name);

}  // namespace zv

#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/native_dialogs.h"
#include "shell/page_grant.h"

namespace zv {

// The shell's side of the page services (event listening, dialog, notification,
// link opener): checks each call against the window's grant, then serves it.
//
// Operations (page_operation) and their arguments:
//   event.listen, event.unlisten  {"event": text}       -> null
//   dialog.message                {"message": text}     -> null once the box is closed
//   dialog.confirm                {"message": text}     -> true (OK) or false
//   dialog.choose_folder          {"start": text}       -> the chosen path, or null (cancelled)
// Failure texts, in the order they are decided: the grant's refusal ("Not
// allowed: {operation} is not granted to window {label}"); "invalid args `{key}`
// for `{operation}`: expected a string"; "{operation} is not available" for a
// granted operation this shell does not provide.
//
// GUI thread only. The grant and the dialogs must outlive this object.
class PageServices {
  public:
    PageServices(const PageGrant& grant, NativeDialogs& dialogs);

    // Answers exactly once through `respond`: at once, or for the dialogs when
    // the user has answered.
    void call(std::string_view operation, const nlohmann::json& args, Responder respond);

  private:
    const PageGrant& grant_;
    NativeDialogs& dialogs_;
};

}  // namespace zv

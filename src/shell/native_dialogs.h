#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zv {

// The native dialogs of the dialog page service. Called on the GUI thread; they
// never block it: each shows its box and returns, and its callback runs later,
// on the GUI thread, once the user has closed the box.
class NativeDialogs {
  public:
    virtual ~NativeDialogs() = default;
    // A message box with `text` and an OK button.
    virtual void message(const std::string& text, std::function<void()> closed) = 0;
    // An OK/Cancel question; `answered` receives true for OK.
    virtual void confirm(const std::string& text, std::function<void(bool)> answered) = 0;
    // The desktop's folder chooser, opened at `start` (when it names a folder);
    // `chosen` receives the chosen folder's path, or nullopt when cancelled.
    virtual void choose_folder(const std::string& start,
                               std::function<void(std::optional<std::string>)> chosen) = 0;
};

}  // namespace zv

#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "shell/native_dialogs.h"

namespace zv {

// The dialog page service's boxes as Qt message boxes, modal to `parent` (the
// window whose page asked) and opened without a nested event loop. GUI thread.
class MessageBoxDialogs final : public NativeDialogs {
  public:
    MessageBoxDialogs(QWidget* parent, QString title);

    void message(const std::string& text, std::function<void()> closed) override;
    void confirm(const std::string& text, std::function<void(bool)> answered) override;
    // A folder chooser titled "Choose the sync folder", folders only.
    void choose_folder(const std::string& start,
                       std::function<void(std::optional<std::string>)> chosen) override;

  private:
    QPointer<QWidget> parent_;
    const QString title_;
};

}  // namespace zv

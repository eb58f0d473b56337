/*
 * Opens each dialog without waiting and reports the answer from its finished signal. The callback
 * is moved into that signal's connection, so it lives no longer than the dialog, which deletes
 * itself once closed. Each dialog is window-modal to the parent given at construction.
 */
#include "shell/message_box_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace zv {
namespace {

// The box is returned before it is shown, so callers can set its buttons and connect to it before
// the user can answer. It deletes itself on close; callers must not.
QMessageBox* open_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const std::string& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, title, QString::fromStdString(text), buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A box left open must not keep the program alive once the window is closed.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

}  // namespace

// parent_ is a QPointer: it turns null when the widget is destroyed, and a later box then opens
// without a parent.
MessageBoxDialogs::MessageBoxDialogs(QWidget* parent, QString title)
    : parent_(parent), title_(std::move(title)) {}

void MessageBoxDialogs::message(const std::string& text, std::function<void()> closed) {
    QMessageBox* box = open_box(parent_, QMessageBox::Information, title_, text, QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    box->show();
}

void MessageBoxDialogs::confirm(const std::string& text, std::function<void(bool)> answered) {
    QMessageBox* box = open_box(parent_, QMessageBox::Question, title_, text,
                                QMessageBox::Ok | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)] {
        // Comparing with the OK button itself makes any other way of closing, Escape included,
        // count as false.
        answered(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->show();
}

void MessageBoxDialogs::choose_folder(const std::string& start,
                                      std::function<void(std::optional<std::string>)> chosen) {
    const QString folder = QString::fromStdString(start);
    auto* dialog = new QFileDialog(parent_, QStringLiteral("Choose the sync folder"),
                                   QDir(folder).exists() ? folder : QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, chosen = std::move(chosen)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         // The selection can hold an entry even after a cancel, so the result code
                         // is tested as well.
                         if (result != QDialog::Accepted || files.isEmpty()) {
                             chosen(std::nullopt);
                             return;
                         }
                         // Tidies the path before it is handed on: "/home/a//b/../c" becomes
                         // "/home/a/c".
                         chosen(QDir::cleanPath(files.front()).toStdString());
                     });
    dialog->open();
}

}  // namespace zv

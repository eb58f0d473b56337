/*
 * Wraps one web view that fills the window, and decides on a close request whether to close or
 * merely hide.
 */
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "shell/qt_text.h"

namespace zv {

MainWindow::MainWindow(const WindowConfig& config, const QIcon& icon)
    : view_(new QWebEngineView(this)) {
    setWindowTitle(qt_text(config.title));
    setWindowIcon(icon);
    setMinimumSize(config.min_width, config.min_height);
    resize(config.width, config.height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void MainWindow::set_page(QWebEnginePage* page) {
    view_->setPage(page);
}

void MainWindow::show_centred() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres within the area left free by panels: in a free area of 1920x1040 at the origin,
        // an 800x600 window is moved to 560,220.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void MainWindow::bring_forward() {
    if (isMinimized()) {
        // Clears only the minimised bit, so a window that was maximised before comes back
        // maximised.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::set_hide_on_close(std::function<bool()> hide_instead) {
    hide_on_close_ = std::move(hide_instead);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The test for an unset function comes first, because calling an empty std::function throws.
    if (hide_on_close_ && hide_on_close_()) {
        event->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace zv

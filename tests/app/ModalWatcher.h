// Commands of the window open modal boxes and dialogs that run their own
// event loop. A TModalWatcher, alive around such a command, looks for the
// modal widget every few milliseconds, hands it to a handler that reads it
// and closes it, and counts how many it saw.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

class TModalWatcher {
public:
    explicit TModalWatcher(std::function<void(QWidget*)> Handle) : FHandle(std::move(Handle)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (QWidget* Modal = QApplication::activeModalWidget()) {
                ++FSeen;
                FHandle(Modal);
            }
        });
        FTimer.start(10);
    }

    int Seen() const { return FSeen; }

private:
    std::function<void(QWidget*)> FHandle;
    QTimer FTimer;
    int FSeen = 0;
};

// What a message box showed, and whether a cursor was set while it showed.
struct TBoxSeen {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    bool CursorSet = false;
};

// Records every message box into Seen and closes it with its OK button.
inline std::function<void(QWidget*)> CloseMessageBox(TBoxSeen& Seen) {
    return [&Seen](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        if (!Box) {
            Seen.Title = "(not a message box)";
            Modal->close();
            return;
        }
        Seen = {Box->windowTitle(), Box->text(), Box->icon(), Box->standardButtons(),
                QApplication::overrideCursor() != nullptr};
        Box->button(QMessageBox::Ok)->click();
    };
}

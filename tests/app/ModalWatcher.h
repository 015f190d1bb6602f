// Commands of the window open modal boxes and dialogs that run their own
// event loop. A TModalWatcher, alive around such a command, looks for the
// modal widget every few milliseconds (a progress dialog aside), hands it to
// a handler that reads it and closes it, and counts how many it saw.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <functional>
#include <vector>

class TModalWatcher {
public:
    explicit TModalWatcher(std::function<void(QWidget*)> Handle) : FHandle(std::move(Handle)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // The progress of a long command is no box to answer: a test
            // that wants it finds it itself.
            QWidget* Modal = QApplication::activeModalWidget();
            if (Modal && !qobject_cast<QProgressDialog*>(Modal)) {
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
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
    bool CursorSet = false;
};

// Records every message box into Seen and answers it with Answer, or with
// its OK button when it has no such button.
inline std::function<void(QWidget*)> AnswerMessageBox(TBoxSeen& Seen, QMessageBox::StandardButton Answer) {
    return [&Seen, Answer](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        if (!Box) {
            Seen.Title = "(not a message box)";
            Modal->close();
            return;
        }
        // The text as the command gave it: the box lays it out in lines of
        // its own with line separators.
        Seen = {Box->windowTitle(),
                Box->text().remove(QChar(QChar::LineSeparator)),
                Box->icon(),
                Box->standardButtons(),
                Box->standardButton(Box->defaultButton()),
                QApplication::overrideCursor() != nullptr};
        (Box->button(Answer) ? Box->button(Answer) : Box->button(QMessageBox::Ok))->click();
    };
}

// Records every message box, in order, into Seen and answers it as
// AnswerMessageBox does.
inline std::function<void(QWidget*)> AnswerMessageBoxes(std::vector<TBoxSeen>& Seen,
                                                        QMessageBox::StandardButton Answer) {
    return [&Seen, Answer](QWidget* Modal) {
        Seen.emplace_back();
        AnswerMessageBox(Seen.back(), Answer)(Modal);
    };
}

// Records every message box into Seen and closes it with its OK button.
inline std::function<void(QWidget*)> CloseMessageBox(TBoxSeen& Seen) {
    return AnswerMessageBox(Seen, QMessageBox::Ok);
}

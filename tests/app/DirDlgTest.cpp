/*
 * Checks the folder chooser behind BrowseForFolder and TBrowseForFolderDialog, by itself and
 * through the two browse buttons of the main window. A case builds a responder with AnswerDialog,
 * gives it to a TModalWatcher in an inner scope and starts the blocking call there; the responder
 * notes what the dialog showed in a TDialogSeen and closes it. The checks then compare that
 * record, the result and the folder text. TempDir paths end in a delimiter while a chosen folder
 * comes back without one, so the comparisons add or cut one character.
 */
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DirDlg.h"
#include "Main.h"
#include "ModalWatcher.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

// What the folder dialog showed when it opened.
struct TDialogSeen {
    QString Title;
    QString Directory;
    QString Status;  // the text of the status line, if there is one
};

// Records the dialog, then either confirms Choose (moving there first) or,
// when Choose is empty, cancels.
std::function<void(QWidget*)> AnswerDialog(TDialogSeen& Seen, QString Choose) {
    // Seen is captured by reference, so the record has to outlive the watcher that holds this
    // function. Choose is copied, because the argument is gone by the time the dialog opens.
    return [&Seen, Choose](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        // Some other modal window is closed at once so that the blocked call can return; Seen then
        // keeps what it held before.
        if (!Dialog) {
            Modal->close();
            return;
        }
        const auto* Status = Dialog->findChild<QLabel*>("StatusText");
        // Recorded before the answer is given, since setDirectory below changes what directory()
        // reports.
        Seen = {Dialog->windowTitle(), Dialog->directory().absolutePath(),
                Status ? Status->text() : QString()};
        if (Choose.isEmpty()) {
            Dialog->reject();
        } else {
            Dialog->setDirectory(Choose);
            // The call is virtual, so QFileDialog's own accept still runs through the base
            // pointer.
            static_cast<QDialog*>(Dialog)->accept();  // public there
        }
    };
}

}  // namespace

class DirDlgTest : public QObject {
    Q_OBJECT

private slots:
    void okGivesTheChosenFolderAndCancelChangesNothing_data() {
        QTest::addColumn<bool>("Confirm");
        QTest::addColumn<QString>("Status");
        QTest::newRow("OK") << true << QString();
        QTest::newRow("OK with status") << true << QString("Choose the read folder");
        QTest::newRow("Cancel") << false << QString();
    }
    void okGivesTheChosenFolderAndCancelChangesNothing() {
        QFETCH(bool, Confirm);
        QFETCH(QString, Status);
        TempDir Start, Chosen;
        std::string Folder = "unchanged";
        TDialogSeen Seen;
        bool Result;
        {
            const TModalWatcher Watcher(
                AnswerDialog(Seen, Confirm ? QString::fromStdString(Chosen.Path()) : QString()));
            Result = BrowseForFolder("Select directory", Start.Path(), Status.toStdString(), Folder);
            QCOMPARE(Watcher.Seen(), 1);
        }
        QCOMPARE(Seen.Title, QString("Select directory"));
        QCOMPARE(Seen.Directory + "/", QString::fromStdString(Start.Path()));
        QCOMPARE(Seen.Status, Status);
        QCOMPARE(Result, Confirm);
        // For a chosen /tmp/x/ the text expected is /tmp/x; after Cancel the variable still holds
        // what it had before the call.
        QCOMPARE(Folder, Confirm ? Chosen.Path().substr(0, Chosen.Path().size() - 1) : "unchanged");
    }

    void theDialogShowsTheSettingsItWasMadeWith() {
        TempDir Start, Chosen;
        TBrowseForFolderDialog Dialog("Choose a folder", Start.Path(), "Pick one");
        QCOMPARE(Dialog.GetDirectory(), std::string());
        TDialogSeen Seen;
        {
            const TModalWatcher Watcher(AnswerDialog(Seen, QString()));
            QVERIFY(!Dialog.Execute());
        }
        QCOMPARE(Seen.Title, QString("Choose a folder"));
        QCOMPARE(Seen.Directory + "/", QString::fromStdString(Start.Path()));
        QCOMPARE(Seen.Status, QString("Pick one"));
        // A cancelled Execute leaves the result empty rather than filling in the start folder.
        QCOMPARE(Dialog.GetDirectory(), std::string());
        {
            const TModalWatcher Watcher(AnswerDialog(Seen, QString::fromStdString(Chosen.Path())));
            QVERIFY(Dialog.Execute());
        }
        QCOMPARE(Dialog.GetDirectory(), Chosen.Path().substr(0, Chosen.Path().size() - 1));
    }

    void anEmptyStartFolderLeavesTheDialogsOwn() {
        // Where any folder dialog opens by itself: the last folder visited.
        const QString Own = QFileDialog().directory().absolutePath();
        TDialogSeen Seen;
        std::string Folder;
        {
            const TModalWatcher Watcher(AnswerDialog(Seen, QString()));
            QVERIFY(!BrowseForFolder("Title", "", "", Folder));
        }
        QCOMPARE(Seen.Directory, Own);
    }

    void theEllipsisButtonsFillTheirBoxes() {
        TempDir Read, Write, Chosen;
        TForm1 Window;
        Window.edDirRead->setText(QString::fromStdString(Read.Path()));
        Window.edDirWrite->setText(QString::fromStdString(Write.Path()));
        const QString ChosenPath = QString::fromStdString(Chosen.Path()).chopped(1);
        // Each entry ties a button to the box it fills and the text that box starts with. The
        // cancelled click has to leave that text, delimiter included; the confirmed one puts in
        // the path without it.
        for (const auto& [Button, Box, Start] :
             {std::tuple{Window.Button2, Window.edDirRead, Read.Path()},
              std::tuple{Window.Button6, Window.edDirWrite, Write.Path()}}) {
            TDialogSeen Seen;
            {
                const TModalWatcher Watcher(AnswerDialog(Seen, QString()));
                Button->click();
            }
            QCOMPARE(Seen.Title, QString("Select directory"));
            QCOMPARE(Seen.Directory + "/", QString::fromStdString(Start));
            QCOMPARE(Box->text(), QString::fromStdString(Start));
            {
                const TModalWatcher Watcher(AnswerDialog(Seen, ChosenPath));
                Button->click();
            }
            QCOMPARE(Box->text(), ChosenPath);
        }
    }
};

QTEST_MAIN(DirDlgTest)
#include "DirDlgTest.moc"

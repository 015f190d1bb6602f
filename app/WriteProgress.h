// The progress dialog of "Write Stocks".
#pragma once

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

// The progress dialog of a write. Once the write can no longer stop, neither
// Esc nor the close box cancels it.
class TProgressDialog : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    bool Cancellable = true;

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        if (!Cancellable && Event->key() == Qt::Key_Escape) return Event->accept();
        QProgressDialog::keyPressEvent(Event);
    }
    void closeEvent(QCloseEvent* Event) override {
        if (!Cancellable) return Event->ignore();
        QProgressDialog::closeEvent(Event);
    }
};

// "Write Stocks" in progress: a dialog that names the folder and counts the
// securities written, then the files flushed to the disk, the bar at the
// count shown. It shows only when the write takes longer than a moment,
// keeps the window drawn while it runs, and its Cancel stops the write with
// EAbort before anything moves; once nothing can stop it, Cancel is off.
// A long folder is shortened in the middle, whole in the tooltip, so that
// the dialog fits the screen.
class TWriteProgress {
public:
    TWriteProgress(QWidget* Parent, const QString& Folder, int Securities);
    ~TWriteProgress() { FDialog.hide(); }
    TWriteProgress(const TWriteProgress&) = delete;
    TWriteProgress& operator=(const TWriteProgress&) = delete;

    // Done securities of all are written.
    void Written(int Done);
    // Done of the Total new files are on the disk. After the last one the
    // files move in, which nothing stops.
    void Flushed(int Done, int Total);
    // Between two counts, as records go by: the window is drawn and Cancel
    // is heard, some twenty times a second.
    void Tick();

private:
    QString WritingText(int Done) const;
    void Show(const QString& Text, int Value, int Maximum);

    QString FFolder;
    int FSecurities;
    QLabel* FLabel;
    QPushButton* FCancel;
    TProgressDialog FDialog;
    QElapsedTimer FSince;
};

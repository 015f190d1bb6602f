/*
 * Drives one dialog through two phases, securities written and then files flushed, and turns a
 * cancel into EAbort. Written and Flushed pass their text and count to Show, which updates the
 * dialog and handles events. Tick only handles events, once 50 ms have passed since it or Show
 * last did. Each of the three can therefore throw into the running write.
 */
#include "WriteProgress.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "metastock/platform/SysUtils.h"

TWriteProgress::TWriteProgress(QWidget* Parent, const QString& Folder, int Securities)
    : FSecurities(Securities),
      FLabel(new QLabel),
      FCancel(new QPushButton("Cancel")),
      FDialog(QString(), QString(), 0, std::max(Securities, 1), Parent) {
    FDialog.setObjectName("WriteProgress");
    FDialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    FDialog.setWindowModality(Qt::WindowModal);
    FDialog.setMinimumDuration(400);
    // Otherwise the dialog would reset when the last security fills the bar, before the flushing
    // is shown.
    FDialog.setAutoReset(false);
    FDialog.setAutoClose(false);
    // The dialog takes ownership of the label and the button.
    FDialog.setLabel(FLabel);
    FDialog.setCancelButton(FCancel);
    const QScreen* Screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen();
    const int Room = std::min(480, Screen->availableGeometry().width() / 2);
    FFolder = FLabel->fontMetrics().elidedText(Folder, Qt::ElideMiddle, Room);
    FLabel->setToolTip(Folder);
    FDialog.setLabelText(WritingText(0));
    FDialog.setValue(0);
    FSince.start();
}

void TWriteProgress::Written(int Done) {
    Show(WritingText(Done), Done, std::max(FSecurities, 1));
}

void TWriteProgress::Flushed(int Done, int Total) {
    // The last count shows without Cancel: a cancel heard before it still
    // stops the write, none after.
    if (Done == Total) {
        // Both are set before Show handles events: the flag stops Esc and the close box, the
        // disabled button its clicks.
        FDialog.Cancellable = false;
        FCancel->setEnabled(false);
    }
    Show(QString("Flushing the new files to the disk in %1: %2 of %3").arg(FFolder).arg(Done).arg(Total), Done,
         Total);
}

void TWriteProgress::Tick() {
    if (FSince.elapsed() < 50) return;
    FSince.restart();
    QCoreApplication::processEvents();
    if (FDialog.wasCanceled()) throw metastock::EAbort();
}

QString TWriteProgress::WritingText(int Done) const {
    return QString("Writing the securities into %1: %2 of %3").arg(FFolder).arg(Done).arg(FSecurities);
}

void TWriteProgress::Show(const QString& Text, int Value, int Maximum) {
    FDialog.setLabelText(Text);
    // The range changes before the value: going from 3 securities to 7 files, a count of 5 would
    // lie outside 0 to 3.
    if (FDialog.maximum() != Maximum) FDialog.setRange(0, Maximum);
    FDialog.setValue(Value);  // draws, and hears Cancel, once the dialog shows
    FSince.restart();
    QCoreApplication::processEvents();
    if (FDialog.wasCanceled()) throw metastock::EAbort();
}

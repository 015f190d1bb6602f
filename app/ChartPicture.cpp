// The chart as a PNG picture: the chart's SaveImage and the window's "Save as
// PNG..." are defined here with the functions of ChartPicture.h, so that all
// the writing of pictures sits in one place.
#include "ChartPicture.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "Chart.h"
#include "Messages.h"
#include "TextForms.h"

using namespace metastock;

QString ProposedPictureName(const QString& Symbol) {
    QString Name = Symbol.trimmed();
    // Characters that separate folders, or that file systems refuse.
    for (QChar& C : Name)
        if (C < QChar(0x20) || QStringLiteral("/\\:*?\"<>|").contains(C)) C = u'_';
    return (Name.isEmpty() ? QString("chart") : Name) + ".png";
}

void TPriceChart::SaveImage(const QString& FileName) {
    // Written aside and renamed over the old picture only when complete.
    QSaveFile File(FileName);
    const std::string Name = ToLibraryPath(FileName);
    // Qt gives its own text of the reason, and no errno.
    if (!File.open(QIODevice::WriteOnly))
        RaiseFileError(TFileAction::Create, Name, {0, ToLibraryText(File.errorString())});
    if (!grab().save(&File, "PNG") || !File.commit())
        RaiseFileError(TFileAction::Write, Name, {0, ToLibraryText(File.errorString())});
}

void TChartWindow::SaveAsPng() {
    // The folder of the picture saved last, for the next dialog of any chart.
    static QString LastFolder;
    QString Folder = LastFolder;
    if (Folder.isEmpty()) Folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (Folder.isEmpty() || !QDir(Folder).exists()) Folder = QDir::homePath();
    QFileDialog Dialog(this, "Save as PNG", Folder, "PNG images (*.png)");
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without .png gets it before the dialog checks whether the
    // file exists, so that replacing one is asked.
    Dialog.setDefaultSuffix("png");
    Dialog.selectFile(ProposedPictureName(FromWindows1252(FChart->Data().Stock.Symbol)));
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
    const QString FileName = Dialog.selectedFiles().constFirst();
    LastFolder = QFileInfo(FileName).absolutePath();
    try {
        FChart->SaveImage(FileName);
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

void SaveChartImage(TChartData Data, QSize Size, const QString& FileName) {
    TPriceChart Chart;
    Chart.resize(Size);
    Chart.SetData(std::move(Data));
    Chart.SaveImage(FileName);
}

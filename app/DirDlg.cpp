#include "DirDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "TextForms.h"

bool BrowseForFolder(std::string Title, std::string InitialDir, std::string StatusText, std::string& Folder) {
    TBrowseForFolderDialog Dialog(std::move(Title), std::move(InitialDir), std::move(StatusText));
    if (!Dialog.Execute()) return false;
    Folder = Dialog.GetDirectory();
    return true;
}

bool TBrowseForFolderDialog::Execute() {
    // Qt's own dialog on every platform: it has room for the status line, and
    // it looks and behaves the same wherever the program runs.
    QFileDialog Dialog(QApplication::activeWindow(), FromLibraryText(FTitle));
    Dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!FInitialDir.empty()) Dialog.setDirectory(FromLibraryPath(FInitialDir));
    if (!FStatusText.empty()) {
        auto* Status = new QLabel(FromLibraryText(FStatusText), &Dialog);
        Status->setObjectName("StatusText");
        // The dialog lays itself out on a grid; the status line goes below it.
        auto* Grid = qobject_cast<QGridLayout*>(Dialog.layout());
        if (Grid) Grid->addWidget(Status, Grid->rowCount(), 0, 1, Grid->columnCount());
    }
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
    FPath = ToLibraryPath(Dialog.selectedFiles().constFirst());
    return true;
}

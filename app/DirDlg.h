// The folder picker: a modal folder dialog with a title, a folder selected at
// the start and an optional status line.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "metastock/platform/Classes.h"

// Shows the dialog; true when the user confirmed a folder, whose full path is
// then in Folder. On cancel Folder keeps its value. InitialDir is handed to
// the dialog as it stands (empty: the dialog's own start folder); an empty
// StatusText means no status line.
bool BrowseForFolder(std::string Title, std::string InitialDir, std::string StatusText, std::string& Folder);

// The settings and the result of one run of the dialog; lives inside one
// BrowseForFolder call. The settings are those of BrowseForFolder and are
// fixed when the dialog is made.
class TBrowseForFolderDialog : public metastock::TObject {
public:
    TBrowseForFolderDialog(std::string Title, std::string InitialDir, std::string StatusText)
        : FTitle(std::move(Title)), FInitialDir(std::move(InitialDir)), FStatusText(std::move(StatusText)) {}

    // Shows the dialog modally over the active window; true when a folder was
    // confirmed.
    bool Execute();
    // The confirmed folder's full path; empty before one was confirmed.
    std::string GetDirectory() const { return FPath.value_or(std::string()); }

private:
    std::string FTitle;
    std::string FInitialDir;
    std::string FStatusText;
    std::optional<std::string> FPath;
};

// The folder picker: a modal folder dialog with a title, a folder selected at
// the start and an optional status line.
#pragma once

#include <optional>
#include <string>

#include "platform/Classes.h"

// Shows the dialog; true when the user confirmed a folder, whose full path is
// then in Folder. On cancel Folder keeps its value. InitialDir is handed to
// the dialog as it stands (empty: the dialog's own start folder); an empty
// StatusText means no status line.
bool BrowseForFolder(std::string Title, std::string InitialDir, std::string StatusText, std::string& Folder);

// The settings and the result of one run of the dialog; lives inside one
// BrowseForFolder call.
class TBrowseForFolderDialog : public metastock::TObject {
public:
    std::string FTitle;
    std::string FInitialDir;
    std::string FStatusText;

    // Shows the dialog modally over the active window; true when a folder was
    // confirmed.
    bool Execute();
    // The confirmed folder's full path; empty before one was confirmed.
    std::string GetDirectory() const { return FPath.value_or(std::string()); }

private:
    std::optional<std::string> FPath;
};

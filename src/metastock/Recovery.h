// Recovery of the replacements that stopped runs left in a database folder
// (ReplacementFolders.h has the states and what is done in each). A leftover
// is acted on only when it passes every check of trust and what is on disk
// adds up to one of the states; otherwise nothing is changed, and the run
// refuses naming the folder. A recovery whose moves fail part way takes them
// back: the folder is as it was before.
#pragma once

#include <string>
#include <vector>

namespace metastock {

// Completes or undoes, under Folder's database lock, every replacement that
// a stopped run left in Folder, and removes the folders of ours it left.
// Returns one text for each thing done, none when there was nothing to do,
// and warnings of folders of ours left in place. Raises Exception naming
// what it refused or what stopped it.
std::vector<std::string> RecoverDatabase(const std::string& Folder);

namespace replacement {
// RecoverDatabase for a caller that holds the database lock of Target
// (ending in the delimiter); Refusal begins each message it raises ("Cannot
// write into folder /data").
std::vector<std::string> RecoverLocked(const std::string& Target, const std::string& Refusal);
}  // namespace replacement

}  // namespace metastock

#include "metastock/NewDatabase.h"

namespace metastock {

std::vector<std::string> WriteNewDatabase(const std::string& Target, const TNewDatabase& How,
                                          const std::function<void(TMetastockExport& Export)>& Fill) {
    const std::unique_ptr<TDatabaseReplacement> Replacement =
        How.Open ? How.Open(Target, How.Overwrite)
                 : std::make_unique<TDatabaseReplacement>(Target, How.Overwrite);
    if (How.OnRecovered)
        for (const std::string& Note : Replacement->Recovered()) How.OnRecovered(Note);
    if (!How.Overwrite) Replacement->RefuseExisting(How.Count);
    if (How.OnReady && !How.OnReady(*Replacement)) return {};
    // Should Fill or a write fail, the export completes the price file it
    // holds open as it goes out of scope, and then the replacement removes
    // what was built.
    TMetastockExport Own;
    TMetastockExport& Export = How.Export ? *How.Export : Own;
    Export.SetDirectory(Replacement->Directory());
    Export.SetWriteEMASTER(How.EMaster);
    Export.Clear();
    Fill(Export);
    Export.WriteMaster();
    if (How.OnWritten) How.OnWritten(*Replacement);
    return Replacement->Commit(How.Overwrite);
}

}  // namespace metastock

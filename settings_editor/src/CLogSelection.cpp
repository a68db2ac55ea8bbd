/*
 * Lets the user pick one HTML log from the folder of a connection's log and shows it in the log
 * viewer. ShowLogsWith builds the lines, passes them to the caller's selector and turns the chosen
 * line back into a path. It then refreshes a viewer whose window title is that path, or starts a
 * new one with the attachments.
 */
#include "CLogSelection.h"

#include "CErrorReporter.h"
#include "CKVRStringList.h"
#include "CSheetModel.h"
#include "CXCIFile.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRSystem.h"
#include "KVRText.h"

std::vector<std::string> BuildLogLines(const std::string& folder)
{
    CKVRStringList names, second;
    EnumFilesInTheFolder(folder, "html", names, &second);
    std::vector<std::string> lines;
    // Names and times come as two parallel lists and are consumed in step; the loop ends with the
    // shorter one.
    while (!names.IsEmpty() && !second.IsEmpty())
    {
        std::string name = names.RemoveHead();
        std::string time = second.RemoveHead();
        lines.push_back(FormatString("%s           %s", name.c_str(), time.c_str()));
    }
    return lines;
}

std::string ChosenLogFile(const std::string& folder, const std::string& line)
{
    // "job.html           10:15" in folder /logs gives /logs/job.html. A line without ".html" is
    // taken whole, since substr accepts npos as length.
    return folder + "/" + line.substr(0, line.find(".html")) + ".html";
}

std::vector<std::string> LogViewerAttachments(const char* extra, const CSheetModel* sheet)
{
    CKVRStringList list;
    if (extra && *extra)
        list.AddTail(extra);
    if (sheet && sheet->XCI())
    {
        list.InsertUniqueNoCase(sheet->XCI()->GetFilePath());
        list.InsertUniqueNoCase(sheet->XCI()->GetPath("XMIFile", ""));
    }
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;)
    {
        const std::string& item = list.GetNext(pos);
        // A connection without machine settings has nothing to attach there.
        if (!item.empty())
            out.push_back(item);
    }
    return out;
}

int ShowLogsWith(const char* connectionName, const char* extra,
                 const std::function<int(const std::vector<std::string>&)>& choose)
{
    if (!connectionName)
        return 0;
    std::string folder, title, extension;
    SplitFileName(ToLogFileName(connectionName), &folder, &title, &extension);
    std::vector<std::string> lines = BuildLogLines(folder);
    int chosen = choose(lines);
    // Covers Cancel as well as an index beyond the list, so an empty list always ends here.
    if (chosen < 0 || chosen >= int(lines.size()))
        return 0;
    std::string file = ChosenLogFile(folder, lines[std::size_t(chosen)]);
    if (KVRWindowHandle viewer = FindWindowByTitle(file))
    {
        PostMessageTo(viewer, RegisterWindowMessage("KVR_LogViewerRefresh"), 0, 0);
        return 0;
    }
    std::vector<std::string> attachments = LogViewerAttachments(extra, CSheetModel::Active());
    if (!theErrorReporter.LaunchLogViewer(file, false, &attachments))
    {
        LogErrorF("The log viewer could not be started for %s", OutsideText(file).c_str());
        return 0;
    }
    return int(theErrorReporter.GetViewerProcessId());
}

void ShowLogsUntilClosedWith(const char* connectionName, const char* extra,
                             const std::function<int(const std::vector<std::string>&)>& choose)
{
    // Cancel, a failed start and a refreshed viewer all give 0, so only a viewer started by this
    // call is waited for.
    if (int viewer = ShowLogsWith(connectionName, extra, choose); viewer > 0)
        WaitForProcess(viewer, -1);
}

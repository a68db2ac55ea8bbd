#pragma once
// The log selector and what it opens, without a window.
#include <functional>
#include <string>
#include <vector>

class CSheetModel;

// One line per HTML log of the folder: the name, eleven spaces, the time
// the common library gives beside it, in the order it lists them.
std::vector<std::string> BuildLogLines(const std::string& folder);
// The log a chosen line names: folder, separator, the line up to its first ".html", ".html".
std::string ChosenLogFile(const std::string& folder, const std::string& line);
// The extra file, then the open sheet's connection file and machine
// settings, each once ignoring case.
std::vector<std::string> LogViewerAttachments(const char* extra, const CSheetModel* sheet);
// ShowLogs with the selector given: it receives the lines and gives the
// chosen index, or -1 for Cancel. Gives the process id of the viewer it
// started, 0 when it started none (Cancel, or a viewer already showed the
// log and was refreshed).
int ShowLogsWith(const char* connectionName, const char* extra,
                 const std::function<int(const std::vector<std::string>&)>& choose);
// The same, then waits until the viewer it started has ended: a program that
// exists only to show the logs must not end under the user's eyes (its
// reporter closes the viewer it started when it unloads).
void ShowLogsUntilClosedWith(const char* connectionName, const char* extra,
                             const std::function<int(const std::vector<std::string>&)>& choose);

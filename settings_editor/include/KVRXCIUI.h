#pragma once
// The connection settings editor (KVRXCIUI.so): a host program hands it the
// path of a connection file (".xci"); the library shows the settings sheet,
// saves the file when the user confirms a change and tells the programs
// running for that connection.
#define KVRXCIUI_API __attribute__((visibility("default")))

extern "C" {
// 6 for a null path or a null saved, otherwise 0; saved becomes true only
// when the file was saved at the end. Runs modally; creates the Qt
// application for the call when the host has none.
KVRXCIUI_API int EditXCISettingsFromFile(const char* path, bool* saved);
// Kept for the hosts that call it: the library logs to the connection's log.
KVRXCIUI_API int SetXCIUILogFile(const char* path);
// Lets the user choose one of the HTML logs of the log folder and opens it in
// the log viewer; extraAttachment (may be null) is offered as an attachment.
KVRXCIUI_API void ShowLogs(const char* connectionName, const char* extraAttachment);
// ShowLogs for a program that does nothing else: returns once the user has
// closed the log viewer it opened (at once when none was opened).
KVRXCIUI_API void ShowLogsUntilClosed(const char* connectionName, const char* extraAttachment);
}

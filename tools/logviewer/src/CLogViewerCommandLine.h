#pragma once
// The viewer's command line, as the error reporter writes it:
//   KVRLogViewer /F "<log>" [/A  "<attachment>" ...] [/AutoClose]
// Flags begin with '/' or '-' and are matched ignoring case. Paths begin
// with '/' here too, so a path is whatever follows /F, and everything after
// /A up to the next known flag is an attachment.
#include "KVRCommandLine.h"

#include <string>
#include <vector>

class CLogViewerCommandLine : public CCommandLineInfo
{
public:
    void ParseParam(const std::string& param, bool flag, bool last) override;

    std::string m_strLogPath;
    std::vector<std::string> m_Attachments;
    bool m_bAutoClose = false;

private:
    bool m_bInAttachments = false;
};

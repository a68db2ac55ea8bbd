/*
 * Sorts the arguments, one call each, into log path, attachments and auto-close; a state kept
 * between calls decides whether an argument matching no known flag is an attachment or is ignored.
 */
#include "CLogViewerCommandLine.h"

#include <strings.h>

void CLogViewerCommandLine::ParseParam(const std::string& param, bool flag, bool /*last*/)
{
    const bool bKnown = flag && !param.empty();
    if (bKnown && strcasecmp(param.c_str(), "F") == 0)
    {
        m_bInAttachments = false;
        TakeNextArgument(m_strLogPath);
    }
    else if (bKnown && strcasecmp(param.c_str(), "A") == 0)
        m_bInAttachments = true;
    else if (bKnown && strcasecmp(param.c_str(), "AutoClose") == 0)
    {
        m_bInAttachments = false;
        m_bAutoClose = true;
    }
    else if (m_bInAttachments)
        m_Attachments.push_back(CurrentArgument());
}

/*
 * Sorts the viewer's arguments into log path, attachments and the auto-close switch in one
 * left-to-right pass, whose only state is whether plain arguments count as attachments. Results
 * are added to the fields, so a second Parse keeps earlier attachments.
 */
#include "CLogViewerCommandLine.h"

#include <strings.h>

namespace
{
enum class Flag
{
    None,
    File,
    Attachments,
    AutoClose,
};

Flag FlagOf(const std::string& arg)
{
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return Flag::None;
    const char* name = arg.c_str() + 1;
    if (strcasecmp(name, "F") == 0)
        return Flag::File;
    if (strcasecmp(name, "A") == 0)
        return Flag::Attachments;
    if (strcasecmp(name, "AutoClose") == 0)
        return Flag::AutoClose;
    return Flag::None;
}
} // namespace

void CLogViewerCommandLine::ParseCommandLine(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Parse(args);
}

void CLogViewerCommandLine::Parse(const std::vector<std::string>& args)
{
    bool inAttachments = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        switch (FlagOf(args[i]))
        {
        case Flag::File:
            inAttachments = false;
            // The next argument is taken unexamined, even if it looks like a flag. A trailing /F
            // leaves the path unchanged.
            if (i + 1 < args.size())
                m_strLogPath = args[++i];
            break;
        case Flag::Attachments:
            inAttachments = true;
            break;
        case Flag::AutoClose:
            inAttachments = false;
            m_bAutoClose = true;
            break;
        case Flag::None:
            // Plain arguments outside an attachment list are ignored.
            if (inAttachments)
                m_Attachments.push_back(args[i]);
            break;
        }
    }
}

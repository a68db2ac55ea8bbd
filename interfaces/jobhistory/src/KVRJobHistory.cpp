/*
 * Loads a job history file into one process-wide CJobHistory and shows it in a dialog.
 * InitJobHistory has to run first: it fills g_History, and ShowJobHistory then shows either the
 * table or a warning with the reason the load failed. An empty error text is the mark of a loaded
 * file. Both C entry points catch exceptions, log them and return 1, so that none crosses the C
 * boundary.
 */
#include "KVRJobHistory.h"

#include "CDlgJobHistory.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"

#include <QApplication>
#include <QMessageBox>

#include <pugixml.hpp>

#include <memory>

namespace {

// A job history holds thousands of jobs at most; a file far larger is not one.
constexpr std::int64_t MaxFileBytes = 64ll * 1024 * 1024;

CJobHistory g_History;
bool g_bInitialised = false;

} // namespace

bool CJobHistory::Load(const std::string& path)
{
    // Cleared before the checks, so a failing return leaves no jobs of an earlier file behind.
    // Elements taken from Jobs() before this call are gone.
    m_Jobs.clear();
    m_strPath = path;
    m_strError.clear();
    if (path.empty())
    {
        m_strError = "No job history file is chosen for this connection.";
        return false;
    }
    std::int64_t size = GetFileSize(path);
    if (size < 0 || !IsValidFile(path))
    {
        m_strError = "The job history file " + path + " does not exist.";
        return false;
    }
    // Tested before pugixml reads the whole file into memory; exactly 67108864 bytes still pass.
    if (size > MaxFileBytes)
    {
        m_strError = "The job history file " + path + " is " + std::to_string(size) + " bytes, too large.";
        return false;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result)
    {
        m_strError = "The job history file " + path + " does not load: " + result.description() + " at byte " +
                     std::to_string(result.offset) + ".";
        return false;
    }
    pugi::xml_node root = doc.child("KVR_JobHistory");
    if (!root)
    {
        m_strError = "The job history file " + path + " does not load: it has no \"KVR_JobHistory\" element.";
        return false;
    }
    for (pugi::xml_node job : root.children("Job"))
    {
        KVRJobRecord r;
        // pugixml gives "" for a missing attribute, not null, so a job with gaps is still listed.
        r.m_strName = job.attribute("Name").value();
        r.m_strFile = job.attribute("File").value();
        r.m_strStarted = job.attribute("Started").value();
        r.m_strFinished = job.attribute("Finished").value();
        r.m_strStatus = job.attribute("Status").value();
        r.m_strMaterial = job.attribute("Material").value();
        r.m_strSheets = job.attribute("Sheets").value();
        r.m_strOperator = job.attribute("Operator").value();
        m_Jobs.push_back(std::move(r));
    }
    return true;
}

const CJobHistory& CurrentJobHistory()
{
    return g_History;
}

extern "C" int InitJobHistory(const char* path)
{
    if (!path)
        return 6;
    try
    {
        // Set before Load, so that a file that is refused is explained by its own error and not by
        // "No job history file was given."
        g_bInitialised = true;
        if (g_History.Load(path))
            return 0;
        LogErrorF("%s", g_History.Error().c_str());
        return 1;
    }
    catch (...)
    {
        LogError("Unknown exception");
        return 1;
    }
}

extern "C" int ShowJobHistory(int mode)
{
    if (mode != 1)
        return 6;
    try
    {
        // Stays empty when the host already has an application. Declared before the dialog so that
        // it is destroyed after it.
        std::unique_ptr<QApplication> app;
        if (!QCoreApplication::instance())
        {
            // Static because QApplication keeps references to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "KVRJobHistory";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QApplication>(argc, argv);
        }
        if (!g_bInitialised || !g_History.Error().empty())
        {
            std::string why = g_bInitialised ? g_History.Error() : "No job history file was given.";
            QMessageBox::warning(QApplication::activeWindow(), "Job History", QString::fromStdString(why));
            return 1;
        }
        CDlgJobHistory dialog(g_History, QApplication::activeWindow());
        dialog.exec();
        return 0;
    }
    catch (...)
    {
        LogError("Unknown exception");
        return 1;
    }
}

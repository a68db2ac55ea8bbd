#pragma once
// The job-history library (KVRJobHistory.so): the jobs a connection ran, read
// from its job history file (".xjh", see docs/job-history.md) and shown in a
// table.
#include <string>
#include <vector>

#define KVRJOBHISTORY_API __attribute__((visibility("default")))

struct KVRJobRecord
{
    std::string m_strName;
    std::string m_strFile;
    std::string m_strStarted;  // "YYYY-MM-DD HH:MM:SS"
    std::string m_strFinished; // "" while running or when never finished
    std::string m_strStatus;
    std::string m_strMaterial;
    std::string m_strSheets;
    std::string m_strOperator;
};

// One job history file in memory.
class KVRJOBHISTORY_API CJobHistory
{
public:
    // false with Error() telling why; the list is then empty.
    bool Load(const std::string& path);
    const std::vector<KVRJobRecord>& Jobs() const { return m_Jobs; }
    const std::string& Path() const { return m_strPath; }
    const std::string& Error() const { return m_strError; }

private:
    std::vector<KVRJobRecord> m_Jobs;
    std::string m_strPath;
    std::string m_strError;
};

extern "C" {
// Reads the file for the next ShowJobHistory. 0 when it loaded, 1 when not
// (ShowJobHistory then tells the user why), 6 for a null path.
KVRJOBHISTORY_API int InitJobHistory(const char* path);
// mode 1: shows the table of the file given to InitJobHistory modally.
// 0 when shown, 1 when the file had not loaded (the user was told), 6 for
// another mode.
KVRJOBHISTORY_API int ShowJobHistory(int mode);
}
// The history InitJobHistory read (for tests and hosts of their own).
KVRJOBHISTORY_API const CJobHistory& CurrentJobHistory();

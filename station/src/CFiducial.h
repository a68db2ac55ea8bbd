#pragma once
// The fiducial template. TODO: the template record, its file and its
// analysis come with the template issue; until then no template is ever
// valid or loaded, so the template method refuses every find.
#include <string>

class CFiducial
{
public:
    bool IsValid() const { return m_nThreshold != 0; }
    void Reset()
    {
        m_nThreshold = 0;
        m_bModified = false;
    }
    // Loads the template from its bitmap file.
    bool Load(const std::string& /*path*/)
    {
        Reset();
        return false;
    }

    int m_nThreshold = 0;
    bool m_bModified = false;
};

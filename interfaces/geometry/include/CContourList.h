#pragma once
#include "CContourCAM.h"

// The contours a host builds or reads; owns them.
class KVRCONTOUR_API CContourList
{
public:
    CContourList() = default;
    CContourList(const CContourList&) = delete;
    CContourList& operator=(const CContourList&) = delete;
    virtual ~CContourList();

    void AddTail(CContourCAM* contour); // null is ignored
    int GetCount() const { return int(m_Contours.size()); }
    CContourCAM* GetAt(int index) const;
    void RemoveAll();
    void Draw(IOutput& output) const;

    std::int32_t m_nKind = 0;
    std::uint32_t m_nFlags = 0;

private:
    std::vector<std::unique_ptr<CContourCAM>> m_Contours;
};

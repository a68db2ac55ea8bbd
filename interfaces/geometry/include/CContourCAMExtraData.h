#pragma once
#include "KVRContourExport.h"

#include <string>

// Extra data a CAM host keeps with a contour: a text of comma-separated
// fields whose first one says what the contour came from.
class KVRCONTOUR_API CContourCAMExtraData
{
public:
    virtual ~CContourCAMExtraData() = default;
    std::string m_strText;
};

// The caller owns it (or hands it to a contour, which then does).
KVRCONTOUR_API CContourCAMExtraData* CreateContourCAMExtraData();

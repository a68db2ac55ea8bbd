#pragma once
// Execution states: what a CAM host does with a contour (which process it
// runs). The collection owns its states; contours refer to them.
#include "KVRContourExport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KVRCONTOUR_API CExecutionState
{
public:
    std::string m_strText;   // the process the contour runs ("material : process"), "" for none
    std::int32_t m_nState = 0;
};

class KVRCONTOUR_API CExecutionStates
{
public:
    CExecutionStates() = default;
    CExecutionStates(const CExecutionStates&) = delete;
    CExecutionStates& operator=(const CExecutionStates&) = delete;
    virtual ~CExecutionStates();

    // A new, empty state that the collection keeps until it is destroyed.
    CExecutionState* GetExecutionState();
    int GetCount() const { return int(m_States.size()); }
    CExecutionState* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CExecutionState>> m_States;
};

// The caller owns the collection (delete).
KVRCONTOUR_API CExecutionStates* CreateExecutionStates();

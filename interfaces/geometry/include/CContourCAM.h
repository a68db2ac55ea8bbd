#pragma once
// A CAM contour: an ordered run of entities (curves and pictures) with the
// execution state that says how the host machines it.
#include "CContourCAMExtraData.h"
#include "CEntityGeometric.h"
#include "CExecutionStates.h"

#include <memory>
#include <vector>

class CEntityPict;
class IOutput;

class KVRCONTOUR_API CContourCAM
{
public:
    CContourCAM();
    CContourCAM(const CContourCAM&) = delete;
    CContourCAM& operator=(const CContourCAM&) = delete;
    virtual ~CContourCAM();

    // The contour owns what is added (null is ignored).
    void AddTail(CEntityGeometric* entity);
    void AddTail(CEntityPict* picture);
    // Takes ownership, releasing the extra data held before.
    void SetExtraData(CContourCAMExtraData* data);

    int GetCount() const { return int(m_Entities.size()); }
    // Of the index-th entity exactly one is not null.
    CEntityGeometric* GetGeometric(int index) const;
    CEntityPict* GetPicture(int index) const;

    // Every entity in order, inside BeginContour / EndContour. A picture is
    // drawn as its frame: the rectangle of its size in its resolution's unit
    // (inches, or millimetres when the resolution is per millimetre), from
    // its first corner point, top row at the top.
    void Draw(IOutput& output) const;
    CKVRBounds GetBounds() const;

    std::uint32_t m_nFlags = 0;
    std::int32_t m_nStatus = 0;
    CExecutionState* m_pExecutionState = nullptr; // belongs to its collection
    CContourCAMExtraData* m_pExtraData = nullptr; // owned

private:
    struct Entry
    {
        std::unique_ptr<CEntityGeometric> geometric;
        std::unique_ptr<CEntityPict> picture;
    };
    std::vector<Entry> m_Entities;
};

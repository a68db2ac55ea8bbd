#pragma once
// Shared helpers of the geometry tests: curves made in one call, points and
// curves by value, and the slot of a virtual operation.
#include "KVRGeometry.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using Ptr = std::shared_ptr<CEntityGeometric>;

inline Ptr L(double x0, double y0, double x1, double y1)
{
    return std::make_shared<CEntityLine>(CKVRPoint(x0, y0), CKVRPoint(x1, y1));
}
inline Ptr A(double cx, double cy, double r, double a0, double a1, int dir = 1)
{
    return std::make_shared<CEntityArc2D>(CKVRPoint(cx, cy), r, a0, a1, dir);
}
inline Ptr E(double cx, double cy, double r1, double r2, double rot, double t0, double t1, int dir = 1)
{
    return std::make_shared<CEntityEllipse>(CKVRPoint(cx, cy), r1, r2, rot, t0, t1, dir);
}

inline std::vector<CKVRPoint> ToVector(const CKVRLinkList<CKVRPoint>& list)
{
    std::vector<CKVRPoint> v;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        v.push_back(list.GetNext(pos));
    return v;
}

inline std::vector<double> ToVector(const CKVRLinkList<double>& list)
{
    std::vector<double> v;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        v.push_back(list.GetNext(pos));
    return v;
}

// The vtable slot of a virtual member function (Itanium C++ ABI: the
// pointer holds 1 + the byte offset into the table).
template <typename PMF> int VirtualSlot(PMF pmf)
{
    struct
    {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof rep == sizeof pmf);
    std::memcpy(&rep, &pmf, sizeof rep);
    return (rep.ptr & 1) ? int((rep.ptr - 1) / sizeof(void*)) : -1;
}

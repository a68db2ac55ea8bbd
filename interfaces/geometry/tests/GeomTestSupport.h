#pragma once
// Shared helpers of the geometry tests: points and curves by value, and the
// slot of a virtual operation.
#include "KVRGeometry.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

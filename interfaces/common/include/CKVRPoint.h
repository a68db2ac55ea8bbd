/*
 * Holds three double coordinates, zero by default, that can be read and written by index.
 */
#pragma once
#include "KVRCommonExport.h"

// A point with coordinates by index (0 = x, 1 = y, 2 = z).
class KVRCOMMON_API CKVRPoint
{
public:
    CKVRPoint() = default;
    CKVRPoint(double x, double y, double z = 0.0) : m_d{x, y, z} {}
    void Create(double x, double y, double z = 0.0)
    {
        m_d[0] = x;
        m_d[1] = y;
        m_d[2] = z;
    }
    void Initialize(const CKVRPoint& other) { *this = other; }
    // The index is not checked and must be 0, 1 or 2.
    double& operator[](int i) { return m_d[i]; }
    double operator[](int i) const { return m_d[i]; }
    double X() const { return m_d[0]; }
    double Y() const { return m_d[1]; }
    // Compares the coordinates exactly, without a tolerance, so computed points that differ by
    // rounding are unequal.
    bool operator==(const CKVRPoint&) const = default;

private:
    double m_d[3] = {0.0, 0.0, 0.0};
};

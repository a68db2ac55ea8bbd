/*
 * Grows a box along the three axes to take in the points and boxes given to it. Min and Max mean
 * something only while IsEmpty is false, because Reset sets the flag and leaves the old corners in
 * place.
 */
#pragma once
#include "CKVRPoint.h"

// A bounds box; empty until the first ModifyBounds.
class KVRCOMMON_API CKVRBounds
{
public:
    bool IsEmpty() const { return m_bEmpty; }
    void Reset() { m_bEmpty = true; }
    void ModifyBounds(const CKVRPoint& p)
    {
        if (m_bEmpty)
        {
            // The first point becomes both corners; growing from the default corners would wrongly
            // take in the origin.
            m_min = m_max = p;
            m_bEmpty = false;
            return;
        }
        for (int i = 0; i < 3; ++i)
        {
            if (p[i] < m_min[i])
                m_min[i] = p[i];
            if (p[i] > m_max[i])
                m_max[i] = p[i];
        }
    }
    void ModifyBounds(const CKVRBounds& b)
    {
        // An empty box adds nothing, as its corners may be zeros or left over from before a Reset.
        if (!b.m_bEmpty)
        {
            ModifyBounds(b.m_min);
            ModifyBounds(b.m_max);
        }
    }
    const CKVRPoint& Min() const { return m_min; }
    const CKVRPoint& Max() const { return m_max; }

private:
    bool m_bEmpty = true;
    CKVRPoint m_min, m_max;
};

// Two curves of any kind from the input's bytes taken as doubles; every
// measure between them must end without a crash and give finite points.
#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityLine.h"
#include "IOutput.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// Cuts the input into numbers and never runs dry: past the end it yields zeros, so short inputs
// still build two curves.
struct Reader
{
    const std::uint8_t* data;
    std::size_t size, at = 0;
    double Next()
    {
        double v = 0.0;
        if (at + sizeof v <= size)
            std::memcpy(&v, data + at, sizeof v);
        // Advances even when too few bytes are left. With size 20 and at 18, the result is 0.0 and
        // at becomes 26, so later reads give zeros too.
        at += sizeof v;
        return v;
    }
    int Byte() { return at < size ? data[at++] : 0; }
};

// Takes two bytes for kind and direction, then doubles: 34 bytes for a line, 42 for an arc, 58 for
// an ellipse. The values go in unfiltered, NaN and infinity included.
std::unique_ptr<CEntityGeometric> Make(Reader& r)
{
    const int kind = r.Byte() % 3;
    const int dir = (r.Byte() & 1) ? GeomClockwise : GeomCounterClockwise;
    const CKVRPoint c(r.Next(), r.Next());
    if (kind == 0)
        return std::make_unique<CEntityLine>(c, CKVRPoint(r.Next(), r.Next()));
    if (kind == 1)
    {
        const double radius = r.Next(), a0 = r.Next(), a1 = r.Next();
        return std::make_unique<CEntityArc2D>(c, radius, a0, a1, dir);
    }
    const double r1 = r.Next(), r2 = r.Next(), rot = r.Next(), t0 = r.Next(), t1 = r.Next();
    return std::make_unique<CEntityEllipse>(c, r1, r2, rot, t0, t1, dir);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader r{data, size};
    auto a = Make(r);
    auto b = Make(r);
    const double y = r.Next();
    CKVRLinkList<CKVRPoint> points;
    a->IsInterSecting(*b, points);
    b->IsInterSecting(*a, points);
    for (POSITION pos = points.GetHeadPosition(); pos;)
    {
        // GetNext also moves pos on, which is what ends the loop. Points must be finite even if
        // the curves were built from NaN or infinity.
        const CKVRPoint& p = points.GetNext(pos);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            std::abort();
    }
    CKVRLinkList<double> xs;
    a->FindXofY(y, xs);
    b->FindXofY(y, xs);
    a->GetBounds();
    b->GetBounds();
    IOutput out;
    a->Draw(out);
    a->RotateXY_CCW2(y, 1.0, 2.0);
    return 0;
}

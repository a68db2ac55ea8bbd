#pragma once
// The drawing interface of the geometry library. An entity draws itself into
// an output segment by segment: straight segments through Line from the
// current point, circular arcs through Arc, elliptical arcs through Ellipse.
// The base class draws nothing; outputs override what they need (a post
// processor, a picture, the finder outputs that only measure).
//
// The virtual operations are declared in this order and their order is part
// of the interface (outputs built against one version keep working with the
// next): slot 0 SetOutputName ... slot 24 Line, 25 Arc, 26 Ellipse ... slot 42
// Reset, and the destructor last.
//
// Whoever drives an output keeps the current point at the end of the segment
// drawn last (MoveTo); Line, Arc and Ellipse never move it themselves, so a
// measuring output can read where a straight segment starts.
#include "CKVRPoint.h"
#include "KVRContourExport.h"

#include <cstdint>
#include <string>

// Segment flags of Line.
enum : std::uint32_t
{
    OutputSegmentRapid = 0x4000, // a travel move, not a cut: measuring outputs skip it
};

// Codes passed to Command by the operations that only announce something.
enum OutputCommand : std::int32_t
{
    OutputBegin = 1,
    OutputEnd = 2,
    OutputBeginContour = 3,
    OutputEndContour = 4,
    OutputBeginEntity = 5,
    OutputEndEntity = 6,
    OutputToolOn = 7,
    OutputToolOff = 8,
    OutputPause = 9,
    OutputHome = 10,
    OutputFlush = 11,
};

class KVRCONTOUR_API IOutput
{
public:
    IOutput();
    IOutput(const IOutput&) = default;
    IOutput& operator=(const IOutput&) = default;

    // 0..8: names and announcements.
    virtual void SetOutputName(const std::string& name);
    virtual const std::string& GetOutputName() const;
    // Does nothing here and gives 0; a post processor writes the code's block.
    virtual std::int32_t Command(std::int32_t code);
    virtual std::int32_t Begin();
    virtual std::int32_t End();
    virtual std::int32_t BeginContour();
    virtual std::int32_t EndContour();
    virtual std::int32_t BeginEntity();
    virtual std::int32_t EndEntity();
    // 9..21: settings kept in members.
    virtual void SetTool(std::int32_t tool);
    virtual void SetFeedRate(double value);
    virtual void SetSpindleSpeed(double value);
    virtual void SetToolDiameter(double value);
    virtual void SetToolOffset(double value);
    virtual void SetStartDepth(double depth);
    virtual void SetCutDepth(double depth);
    // Any non-zero value suppresses straight segments in the measuring outputs.
    virtual void SetSuppressLines(std::uint8_t value);
    virtual void SetLineNumber(std::int32_t number);
    virtual void SetColor(std::int32_t color);
    virtual void SetLayer(std::int32_t layer);
    virtual void SetUnits(std::int32_t units);
    virtual void SetTolerance(double tolerance);
    // 22..23: moves.
    // Makes p the current point; draws nothing.
    virtual void MoveTo(const CKVRPoint& p);
    // A vertical move: Line to the current point at the given depth (flags 0),
    // which then becomes the current point.
    virtual std::int32_t MoveToDepth(double depth);
    // 24..26: the drawing operations, consecutive. The arguments of Arc and
    // Ellipse are those of CEntityArc2D::Initialize and CEntityEllipse::Initialize;
    // the two points are the start and end point of the curve (may be null).
    virtual std::int32_t Line(const CKVRPoint& end, std::uint32_t flags);
    virtual std::int32_t Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                             std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end);
    virtual std::int32_t Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation,
                                 double startAngle, double endAngle, std::int32_t direction,
                                 const CKVRPoint* start, const CKVRPoint* end);
    // 27: Arc with its first seven arguments; flags are those of the segment.
    virtual std::int32_t ArcTo(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                               std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end,
                               std::uint32_t flags);
    // 28..42: more settings and announcements.
    virtual void Comment(const std::string& text);
    virtual void Dwell(double seconds);
    virtual void SetCoolant(std::uint8_t on);
    virtual std::int32_t ToolOn();
    virtual std::int32_t ToolOff();
    virtual std::int32_t Pause();
    virtual std::int32_t Home();
    virtual void SetOrigin(const CKVRPoint& origin);
    virtual void SetRotation(double angle);
    virtual void SetScale(double scale);
    virtual void SetProgramNumber(std::int32_t number);
    virtual void SetPass(std::int32_t pass);
    virtual const CKVRPoint& GetCurrentPoint() const;
    virtual std::int32_t Flush();
    // Back to the state after construction.
    virtual void Reset();
    // 43.
    virtual ~IOutput();

    // The members are public: drivers and tests read them directly.
    std::string m_strOutputName;
    std::string m_strComment;
    std::int32_t m_nTool;
    std::int32_t m_nLineNumber;
    std::int32_t m_nColor;
    std::int32_t m_nLayer;
    std::int32_t m_nUnits;
    std::int32_t m_nProgramNumber;
    std::int32_t m_nPass;
    double m_dCutDepth;
    double m_dTolerance;
    double m_dDwell;
    double m_dRotation;
    double m_dScale;
    double m_dFeedRate;     // -1: not set
    double m_dSpindleSpeed; // -1: not set
    double m_dToolDiameter; // -1: not set
    double m_dToolOffset;   // -1: not set
    double m_dStartDepth;   // -0.5 after construction
    std::uint8_t m_bSuppressLines; // 1 after construction
    std::uint8_t m_bCoolant;
    CKVRPoint m_ptOrigin;
    CKVRPoint m_ptCurrent; // (0, 0, start depth) after construction

private:
    void ResetMembers();
};

/*
 * Keeps the state of an output and gives the basic behaviour of its calls. Most setters only store
 * their value, while the bracketing and action calls pass a code to Command. Line, Arc and Ellipse
 * do nothing here but return 0; ArcTo leads to Arc and MoveToDepth to Line. The current point is
 * moved by MoveTo, MoveToDepth and a reset, not by the shape calls, so drawing code has to call
 * MoveTo itself around each shape.
 */
#include "IOutput.h"

IOutput::IOutput()
{
    ResetMembers();
}

IOutput::~IOutput() = default;

// Shared by the constructor and Reset, so a reused object starts from the same values as a new
// one. The output name and all settings are lost and must be set again.
void IOutput::ResetMembers()
{
    m_strOutputName.clear();
    m_strComment.clear();
    m_nTool = m_nLineNumber = m_nColor = m_nLayer = m_nUnits = m_nProgramNumber = m_nPass = 0;
    m_dCutDepth = m_dTolerance = m_dDwell = m_dRotation = m_dScale = 0.0;
    m_dFeedRate = m_dSpindleSpeed = m_dToolDiameter = m_dToolOffset = -1.0;
    m_dStartDepth = -0.5;
    m_bSuppressLines = 1;
    m_bCoolant = 0;
    m_ptOrigin.Create(0.0, 0.0, 0.0);
    // Reads m_dStartDepth, so it must come after that assignment; the current point becomes (0, 0,
    // -0.5).
    m_ptCurrent.Create(0.0, 0.0, m_dStartDepth);
}

void IOutput::Reset()
{
    ResetMembers();
}

void IOutput::SetOutputName(const std::string& name)
{
    m_strOutputName = name;
}
const std::string& IOutput::GetOutputName() const
{
    // The reference is to the member, so it shows later calls of SetOutputName and is empty after
    // Reset.
    return m_strOutputName;
}
std::int32_t IOutput::Command(std::int32_t)
{
    return 0;
}
std::int32_t IOutput::Begin()
{
    return Command(OutputBegin);
}
std::int32_t IOutput::End()
{
    return Command(OutputEnd);
}
std::int32_t IOutput::BeginContour()
{
    return Command(OutputBeginContour);
}
std::int32_t IOutput::EndContour()
{
    return Command(OutputEndContour);
}
std::int32_t IOutput::BeginEntity()
{
    return Command(OutputBeginEntity);
}
std::int32_t IOutput::EndEntity()
{
    return Command(OutputEndEntity);
}
void IOutput::SetTool(std::int32_t tool)
{
    m_nTool = tool;
}
void IOutput::SetFeedRate(double value)
{
    m_dFeedRate = value;
}
void IOutput::SetSpindleSpeed(double value)
{
    m_dSpindleSpeed = value;
}
void IOutput::SetToolDiameter(double value)
{
    m_dToolDiameter = value;
}
void IOutput::SetToolOffset(double value)
{
    m_dToolOffset = value;
}
void IOutput::SetStartDepth(double depth)
{
    // Stores the depth without moving the current point, whose z takes the start depth only in
    // ResetMembers.
    m_dStartDepth = depth;
}
void IOutput::SetCutDepth(double depth)
{
    m_dCutDepth = depth;
}
void IOutput::SetSuppressLines(std::uint8_t value)
{
    m_bSuppressLines = value;
}
void IOutput::SetLineNumber(std::int32_t number)
{
    m_nLineNumber = number;
}
void IOutput::SetColor(std::int32_t color)
{
    m_nColor = color;
}
void IOutput::SetLayer(std::int32_t layer)
{
    m_nLayer = layer;
}
void IOutput::SetUnits(std::int32_t units)
{
    m_nUnits = units;
}
void IOutput::SetTolerance(double tolerance)
{
    m_dTolerance = tolerance;
}
void IOutput::MoveTo(const CKVRPoint& p)
{
    m_ptCurrent = p;
}
std::int32_t IOutput::MoveToDepth(double depth)
{
    CKVRPoint p(m_ptCurrent);
    p[2] = depth;
    // The current point still holds the start of the move while Line runs and advances afterwards,
    // whatever Line returns. From (3, 4, 0), a depth of -2 asks for a line to (3, 4, -2).
    const std::int32_t result = Line(p, 0);
    m_ptCurrent = p;
    return result;
}
std::int32_t IOutput::Line(const CKVRPoint&, std::uint32_t)
{
    return 0;
}
std::int32_t IOutput::Arc(const CKVRPoint&, double, double, double, std::int32_t, const CKVRPoint*, const CKVRPoint*)
{
    return 0;
}
std::int32_t IOutput::Ellipse(const CKVRPoint&, double, double, double, double, double, std::int32_t,
                              const CKVRPoint*, const CKVRPoint*)
{
    return 0;
}
std::int32_t IOutput::ArcTo(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                            std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end, std::uint32_t)
{
    // The last argument is dropped, as Arc takes no flags. The current point stays where it was.
    return Arc(centre, radius, startAngle, endAngle, direction, start, end);
}
void IOutput::Comment(const std::string& text)
{
    // Only the latest text is kept; each call replaces the one before.
    m_strComment = text;
}
void IOutput::Dwell(double seconds)
{
    m_dDwell = seconds;
}
void IOutput::SetCoolant(std::uint8_t on)
{
    m_bCoolant = on;
}
std::int32_t IOutput::ToolOn()
{
    return Command(OutputToolOn);
}
std::int32_t IOutput::ToolOff()
{
    return Command(OutputToolOff);
}
std::int32_t IOutput::Pause()
{
    return Command(OutputPause);
}
std::int32_t IOutput::Home()
{
    return Command(OutputHome);
}
void IOutput::SetOrigin(const CKVRPoint& origin)
{
    m_ptOrigin = origin;
}
void IOutput::SetRotation(double angle)
{
    m_dRotation = angle;
}
void IOutput::SetScale(double scale)
{
    m_dScale = scale;
}
void IOutput::SetProgramNumber(std::int32_t number)
{
    m_nProgramNumber = number;
}
void IOutput::SetPass(std::int32_t pass)
{
    m_nPass = pass;
}
const CKVRPoint& IOutput::GetCurrentPoint() const
{
    // The reference follows later moves, so copy the point to remember a position.
    return m_ptCurrent;
}
std::int32_t IOutput::Flush()
{
    return Command(OutputFlush);
}

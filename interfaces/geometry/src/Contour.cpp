/*
 * Builds contours from curves and pictures and replays them into an IOutput. A contour list owns
 * its contours, and a contour owns entries that hold either a curve or a picture, so AddTail takes
 * over the pointer it is given and ignores null. Drawing follows insertion order and nests the
 * Begin and End calls of list, contour and entity. A picture is drawn and measured as a frame of
 * four lines. The indexed getters lend pointers and give null outside the range.
 */
#include "CContourList.h"
#include "CEntityLine.h"
#include "CEntityPict.h"
#include "IOutput.h"

CExecutionStates::~CExecutionStates() = default;

CExecutionState* CExecutionStates::GetExecutionState()
{
    // Each state has its own heap block, so pointers handed out earlier stay good when the
    // container grows. The container keeps ownership; callers must not delete the result.
    m_States.push_back(std::make_unique<CExecutionState>());
    return m_States.back().get();
}

CExecutionState* CExecutionStates::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_States[std::size_t(index)].get() : nullptr;
}

CExecutionStates* CreateExecutionStates()
{
    return new CExecutionStates();
}

CContourCAMExtraData* CreateContourCAMExtraData()
{
    return new CContourCAMExtraData();
}

CContourCAM::CContourCAM() = default;

CContourCAM::~CContourCAM()
{
    delete m_pExtraData;
}

void CContourCAM::AddTail(CEntityGeometric* entity)
{
    if (entity)
        m_Entities.push_back(Entry{std::unique_ptr<CEntityGeometric>(entity), nullptr});
}

void CContourCAM::AddTail(CEntityPict* picture)
{
    if (picture)
        m_Entities.push_back(Entry{nullptr, std::unique_ptr<CEntityPict>(picture)});
}

void CContourCAM::SetExtraData(CContourCAMExtraData* data)
{
    // Setting the pointer already held must not delete it, or the contour would keep a dangling
    // one. Null drops the current data.
    if (data != m_pExtraData)
        delete m_pExtraData;
    m_pExtraData = data;
}

CEntityGeometric* CContourCAM::GetGeometric(int index) const
{
    // Also null when the entry at this index is a picture; GetPicture then returns it.
    return index >= 0 && index < GetCount() ? m_Entities[std::size_t(index)].geometric.get() : nullptr;
}

CEntityPict* CContourCAM::GetPicture(int index) const
{
    return index >= 0 && index < GetCount() ? m_Entities[std::size_t(index)].picture.get() : nullptr;
}

namespace
{
// The picture's frame as four lines, counter-clockwise from its first corner.
void PictureFrame(const CEntityPict& pict, CEntityLine (&sides)[4])
{
    // Size is pixels over resolution: 300 pixels at 100 per unit give 3. A resolution of zero or
    // less gives size 0, which avoids the division and collapses the frame.
    const double w = pict.m_dResolutionX > 0.0 ? pict.m_nWidth / pict.m_dResolutionX : 0.0;
    const double h = pict.m_dResolutionY > 0.0 ? pict.m_nHeight / pict.m_dResolutionY : 0.0;
    const CKVRPoint& o = pict.m_pt1;
    const CKVRPoint c[4] = {o, CKVRPoint(o[0] + w, o[1], o[2]), CKVRPoint(o[0] + w, o[1] + h, o[2]),
                            CKVRPoint(o[0], o[1] + h, o[2])};
    for (int k = 0; k < 4; ++k)
        sides[k].Initialize(c[k], c[(k + 1) % 4]);
}
} // namespace

void CContourCAM::Draw(IOutput& output) const
{
    output.BeginContour();
    for (const Entry& e : m_Entities)
    {
        output.BeginEntity();
        if (e.geometric)
            e.geometric->Draw(output);
        else
        {
            // AddTail fills exactly one pointer of an entry, so an entry without a curve has a
            // picture to dereference.
            CEntityLine sides[4];
            PictureFrame(*e.picture, sides);
            for (const CEntityLine& side : sides)
                side.Draw(output);
        }
        output.EndEntity();
    }
    output.EndContour();
}

CKVRBounds CContourCAM::GetBounds() const
{
    CKVRBounds b;
    for (const Entry& e : m_Entities)
    {
        if (e.geometric)
            b.ModifyBounds(e.geometric->GetBounds());
        else
        {
            CEntityLine sides[4];
            PictureFrame(*e.picture, sides);
            for (const CEntityLine& side : sides)
                b.ModifyBounds(side.GetBounds());
        }
    }
    return b;
}

CContourList::~CContourList() = default;

void CContourList::AddTail(CContourCAM* contour)
{
    if (contour)
        m_Contours.emplace_back(contour);
}

CContourCAM* CContourList::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_Contours[std::size_t(index)].get() : nullptr;
}

void CContourList::RemoveAll()
{
    m_Contours.clear();
}

void CContourList::Draw(IOutput& output) const
{
    output.Begin();
    for (const auto& c : m_Contours)
        c->Draw(output);
    output.End();
}

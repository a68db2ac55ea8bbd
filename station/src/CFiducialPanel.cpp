/*
 * Keeps a list of titles sorted without regard to case, with the index of the selected one, and
 * holds the rules for naming a template by its leading number. SetItems sorts the whole list and
 * AddItem finds its place by binary search, so both must use the same comparison. Inserts and
 * removals move the selection along with its item. ValidateName compares names through
 * LeadingNumber and only reports; it changes nothing.
 */
#include "CFiducialPanel.h"

#include "CFiducial.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace
{
bool LessNoCase(const std::string& a, const std::string& b)
{
    // The bytes are taken as unsigned char because std::tolower is undefined for the negative
    // values a signed char can give above 0x7F.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
} // namespace

std::optional<int> CFiducialPanel::LeadingNumber(const std::string& title)
{
    if (title.empty() || !std::isdigit(static_cast<unsigned char>(title[0])))
        return std::nullopt;
    long long v = 0;
    for (char c : title)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Clamping at each digit keeps a long run of digits at INT_MAX instead of overflowing;
        // "12_Fid" gives 12.
        v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
    }
    return int(v);
}

bool CFiducialPanel::IsSafeTitle(const std::string& title)
{
    if (title.empty() || title == "." || title.find("..") != std::string::npos)
        return false;
    return std::none_of(title.begin(), title.end(), [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20; });
}

std::string CFiducialPanel::InfoText(const CFiducial& f)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "Size : %d x %d\r\nObject Size : %d x %d\r\nThreshold : %d\r\nEdge Fuzz : %d\r\nFiducial Offset : %d , %d",
                  f.m_picTemplate.m_nWidth, f.m_picTemplate.m_nHeight, f.ObjectWidth(), f.ObjectHeight(), int(f.m_nThreshold),
                  int(f.m_nEdgeFuzz), int(f.m_nFidOffsetI), int(f.m_nFidOffsetJ));
    return text;
}

void CFiducialPanel::SetItems(std::vector<std::string> titles)
{
    m_items = std::move(titles);
    std::stable_sort(m_items.begin(), m_items.end(), LessNoCase);
    m_nSelected = -1;
}

int CFiducialPanel::AddItem(const std::string& title)
{
    // upper_bound puts the title after those equal to it but for case.
    const auto at = std::upper_bound(m_items.begin(), m_items.end(), title, LessNoCase);
    const int index = int(at - m_items.begin());
    m_items.insert(at, title);
    // With item 2 selected, an insert at 2 pushes that item to 3, so the index follows it.
    if (m_nSelected >= index)
        ++m_nSelected;
    return index;
}

void CFiducialPanel::RemoveAt(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        return;
    m_items.erase(m_items.begin() + index);
    if (m_nSelected == index)
        m_nSelected = -1;
    else if (m_nSelected > index)
        --m_nSelected;
}

int CFiducialPanel::IndexOf(const std::string& title) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), title);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

int CFiducialPanel::IndexOfNoCase(const std::string& title) const
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const std::string& item) { return EqualNoCase(item, title); });
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

std::string CFiducialPanel::ValidateName(const std::string& name, bool selecting, int fidNumber) const
{
    char text[160];
    const std::optional<int> number = LeadingNumber(name);
    // A name without a number counts as 0 here, so during a selection for number 7 it gets this
    // message and not the next one.
    if (selecting && number.value_or(0) != fidNumber)
    {
        std::snprintf(text, sizeof text, "The fiducial number should be %d.", fidNumber);
        return text;
    }
    if (!number)
        return "Fiducial name should start with the fiducial number.";
    // The item with the same name is passed over, so a template can be saved again under its own
    // name. "07_b" clashes with "7_a", since both read as 7.
    for (const std::string& item : m_items)
        if (!EqualNoCase(item, name) && LeadingNumber(item) == number)
        {
            std::snprintf(text, sizeof text, "Fiducial number %d already exists with a different name.", *number);
            return text;
        }
    return std::string();
}

int CFiducialPanel::SelectionAfterDelete(int index, int countBefore)
{
    const int left = countBefore - 1;
    if (left <= 0)
        return -1;
    // Deleting item 1 of 5 selects the one that moved up into 1; deleting item 4 of 5 selects 3,
    // the new last.
    return std::min(index, left - 1);
}

#pragma once
// The fiducial panel's list and rules without a window: the sorted titles of
// the template files, which title may be saved for which number, which item
// is selected after a delete, the information text. The main frame keeps one
// and mirrors it into the combo box through IMainFrameUI.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CFiducial;

class CFiducialPanel
{
public:
    // The title's leading decimal integer; none when it does not start with a digit.
    static std::optional<int> LeadingNumber(const std::string& title);
    // A title names a file in the fiducial folder and nothing else: no path
    // separator, no "..", no control character, not empty.
    static bool IsSafeTitle(const std::string& title);
    // "Size : %d x %d\r\nObject Size : ..." of a template.
    static std::string InfoText(const CFiducial& fiducial);

    // The combo box's items, kept sorted as the sorted combo box keeps them
    // (letters compared without case).
    void SetItems(std::vector<std::string> titles);
    const std::vector<std::string>& Items() const { return m_items; }
    // Inserted in order; the index it got.
    int AddItem(const std::string& title);
    void RemoveAt(int index);
    // Exact match; -1 when absent.
    int IndexOf(const std::string& title) const;
    // The item that names the same file as title on a file system that
    // ignores case, as the templates' first home did; -1 when none.
    int IndexOfNoCase(const std::string& title) const;

    // Why name cannot be saved, or empty: during a controller selection the
    // number must be the one asked for; a name starts with its number; no
    // other item (ignoring case) has the same number.
    std::string ValidateName(const std::string& name, bool selecting, int fidNumber) const;

    // Which item to select after deleting item index from count items; -1: none left.
    static int SelectionAfterDelete(int index, int countBefore);

    int m_nSelected = -1;
    std::string m_strText; // the combo box's edit text
    bool m_bEnabled = true;

private:
    std::vector<std::string> m_items;
};

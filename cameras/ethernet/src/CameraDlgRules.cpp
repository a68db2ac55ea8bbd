/*
 * Keeps the dialog's state and runs its sequences: look up cameras, list them, suggest address
 * settings per network adapter, then check and send what the operator entered. Start and Set both
 * go through LookUp and FillCameraList, which selects a camera and thereby refills the suggestions
 * and the address fields. Rows are plain indexes into vectors that are rebuilt together, so the
 * lists must stay in step. The exchanges and waits run on the calling thread, with m_onProgress as
 * the chance to repaint.
 */
#include "CameraDlgRules.h"
#include "KVRText.h"

#include "CameraLookup.h"
#include "KVRFiles.h"
#include "KVRSmartCamDownload.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
bool ParseAddress(const std::string& s, std::uint32_t& n)
{
    return ParseDottedAddress(s, n);
}

// Ones from the top, then zeros: 255.255.255.0 is one, 255.0.255.0 is not.
bool ContiguousMask(std::uint32_t nMask)
{
    return nMask != 0 && ((~nMask + 1) & ~nMask) == 0;
}

} // namespace

std::string DefaultInspectionFile()
{
    const std::string path = GetApplicationDataPath("", true) + "/Inspection5.inp";
    // Opening the file is the test; the stream is not read.
    std::ifstream in(path, std::ios::binary);
    return in.is_open() ? path : std::string();
}

// Members are initialised in the order the class declares them, so m_strControllerName copies the
// parameter before m_strKey takes it by move. Declaring m_strKey first would break that. The key
// then stays fixed for matching, while the controller name can be edited.
CCameraDlgRules::CCameraDlgRules(std::string strControllerName, CEthernetSettings settings)
    : m_strControllerName(strControllerName), m_listAdapters(&ListAdapters),
      m_upload([](const char* a, int n, const char* f) { return SaveInspection(a, n, f); }),
      m_strKey(std::move(strControllerName)), m_settings(std::move(settings))
{
    if (m_settings.nInspectionPort != 0)
        SetInspectionPort(m_settings.nInspectionPort);
    m_strInspectionFile = DefaultInspectionFile();
}

std::string CCameraDlgRules::Header() const
{
    return "The following cameras were found on the network.\r\nPlease select the camera on " + m_strKey +
           " from the list.";
}

void CCameraDlgRules::AddStatus(const std::string& s)
{
    if (s.empty())
        return;
    if (!m_strStatus.empty())
        m_strStatus += ' ';
    m_strStatus += s;
}

// Replaces the text, where AddStatus appends to it. The callback is optional, and calling an empty
// std::function would throw.
void CCameraDlgRules::ShowStatus(const std::string& s)
{
    m_strStatus = s;
    if (m_onProgress)
        m_onProgress();
}

void CCameraDlgRules::Start()
{
    LookUp();
    std::string strError;
    // The adapters must be known before the list is filled, because selecting a camera asks for
    // one suggestion per adapter. If listing them fails, the cameras are still shown, without
    // suggestions.
    if (!m_listAdapters || !m_listAdapters(m_adapters, strError))
    {
        m_adapters.clear();
        AddStatus(strError.empty() ? "GetAdaptersInfo failed." : strError);
    }
    FillCameraList();
}

// The list is emptied first, so a failed look-up leaves no old cameras. FillCameraList has to
// follow, or m_cameraRows would no longer match m_cameras by index.
void CCameraDlgRules::LookUp()
{
    m_cameras.clear();
    std::vector<CCameraRecord> records;
    std::string strError;
    if (!LookupCameras(m_settings, nullptr, records, strError, m_timing.nLookupPassMs))
    {
        AddStatus(strError);
        return;
    }
    for (const CCameraRecord& r : records)
        m_cameras.push_back(IPInfoOf(r));
    if (m_cameras.empty())
        AddStatus(kNoCamerasFound);
}

void CCameraDlgRules::FillCameraList()
{
    m_cameraRows = m_cameras;
    int nSelect = -1;
    bool bFresh = false;
    for (std::size_t i = 0; i < m_cameraRows.size(); ++i)
    {
        CIPInfo& row = m_cameraRows[i];
        // Only the first camera named "ppvs" is renamed for display and preselected.
        if (!bFresh && SameTextIgnoringCase(row.strName, "ppvs"))
        {
            bFresh = true;
            row.strName = "Not Configured";
            if (nSelect < 0)
                nSelect = int(i);
        }
    }
    // A camera already carrying the key wins over the unconfigured one, and the last match wins
    // among several. The names come from m_cameras because the shown rows may have been renamed
    // above.
    for (std::size_t i = 0; i < m_cameras.size(); ++i)
        if (SameTextIgnoringCase(m_cameras[i].strName, m_strKey))
            nSelect = int(i);
    // With no match the first row is taken; with an empty list, row 0 is out of range and
    // SelectCamera clears the selection.
    SelectCamera(nSelect < 0 ? 0 : nSelect);
}

// The status is cleared here and not in SelectCamera, so that look-up messages survive the
// selection FillCameraList makes.
void CCameraDlgRules::ClickCamera(int nRow)
{
    m_strStatus.clear();
    SelectCamera(nRow);
}

void CCameraDlgRules::ClickSuggestion(int nRow)
{
    m_strStatus.clear();
    SelectSuggestion(nRow);
}

void CCameraDlgRules::SelectCamera(int nRow)
{
    m_suggestionRows.clear();
    m_suggestionAdapter.clear();
    m_nSuggestionRow = -1;
    if (nRow < 0 || nRow >= int(m_cameras.size()))
    {
        m_nCameraRow = -1;
        m_bIPEnabled = false;
        m_bUploadEnabled = false;
        m_selected.strAddress.clear();
        return;
    }
    m_selected = m_cameras[std::size_t(nRow)];
    m_nCameraRow = nRow;
    m_bUploadEnabled = true;
    m_bIPEnabled = true;
    if (m_strInspectionFile.empty())
    {
        m_bUpload = false;
        m_bUploadEnabled = false;
    }
    if (!m_selected.strAddress.empty())
    {
        for (std::size_t i = 0; i < m_adapters.size(); ++i)
        {
            CIPInfo suggestion;
            std::string strMessage;
            if (SuggestAddress(m_settings, m_selected, m_adapters[i], suggestion, strMessage,
                               m_timing.nSuggestMs))
            {
                // Adapters without a suggestion get no row, so the adapter index is kept beside
                // each one: if the second of three fails, rows 0 and 1 belong to adapters 0 and 2.
                m_suggestionRows.push_back(suggestion);
                m_suggestionAdapter.push_back(int(i));
            }
            else
            {
                AddStatus(strMessage);
            }
        }
    }
    SelectSuggestion(0);
}

// A row outside the list changes neither the selection nor the address fields.
void CCameraDlgRules::SelectSuggestion(int nRow)
{
    if (nRow < 0 || nRow >= int(m_suggestionRows.size()))
        return;
    m_nSuggestionRow = nRow;
    const CIPInfo& s = m_suggestionRows[std::size_t(nRow)];
    m_strIP = s.strAddress;
    m_strNetMask = s.strNetMask;
    m_strGateway = s.strGateway;
}

// Gathers the complaints instead of stopping at the first, so the operator sees them together.
std::string CCameraDlgRules::CheckSettings(const CIPInfo& wanted) const
{
    // Nothing is sent yet, so these tell what was typed wrong; the camera's
    // own refusals keep their "Failed to set ..." words.
    std::string msg;
    if (wanted.strName.empty())
        msg += "Type the controller name the camera is to carry. ";
    std::uint32_t nIP = 0, nMask = 0, nGateway = 0;
    const bool bIP = ParseAddress(wanted.strAddress, nIP);
    const bool bMask = ParseAddress(wanted.strNetMask, nMask) && ContiguousMask(nMask);
    if (!bIP)
        msg += "\"" + wanted.strAddress + "\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). ";
    else if (bMask && ~nMask > 1 && ((nIP & ~nMask) == 0 || (nIP & ~nMask) == ~nMask))
        // The network's own address and its broadcast address are no host's.
        msg += wanted.strAddress + " is the " + ((nIP & ~nMask) == 0 ? "network's own" : "network's broadcast") +
               " address, not one a camera can take. ";
    if (!bMask)
        msg += "\"" + wanted.strNetMask + "\" is not a subnet mask. ";
    if (m_nSuggestionRow >= 0 && m_nSuggestionRow < int(m_suggestionAdapter.size()))
    {
        // The settings must fit the network of the adapter they were suggested for.
        const CIPInfo& adapter = m_adapters[std::size_t(m_suggestionAdapter[std::size_t(m_nSuggestionRow)])];
        std::uint32_t nNet = 0, nNetMask = 0;
        if (ParseAddress(adapter.strAddress, nNet) && ParseAddress(adapter.strNetMask, nNetMask))
        {
            const std::string network = adapter.strName + " (" + adapter.strAddress + ", mask " +
                                        adapter.strNetMask + ")";
            if (bMask && nMask != nNetMask)
                msg += "The subnet mask " + wanted.strNetMask + " is not that of the network of " + network + ". ";
            else if (bIP && (nIP & nNetMask) != (nNet & nNetMask))
                msg += wanted.strAddress + " is not on the network of " + network + ". ";
        }
    }
    if (!ParseAddress(wanted.strGateway, nGateway))
        msg += "\"" + wanted.strGateway + "\" is not a gateway address. ";
    return msg;
}

void CCameraDlgRules::Set()
{
    // Starts from the selected record so that whatever the operator cannot edit is carried along.
    CIPInfo wanted = m_selected;
    wanted.strName = TrimText(m_strControllerName);
    wanted.strAddress = TrimText(m_strIP);
    wanted.strNetMask = TrimText(m_strNetMask);
    wanted.strGateway = TrimText(m_strGateway).empty() ? "0.0.0.0" : TrimText(m_strGateway);
    if (m_nCameraRow < 0)
        return;
    if (const std::string why = CheckSettings(wanted); !why.empty())
    {
        // Nothing was sent: the camera and the list are as they were.
        m_strStatus = why;
        return;
    }
    std::string strMessage;
    const bool bSet = SetCameraSettings(m_settings, wanted, strMessage, m_timing.nSetMs);
    if (!bSet)
    {
        ShowStatus(strMessage);
    }
    else
    {
        ShowStatus("Camera configuration updated successfully.");
        std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.nAfterSetMs));
        if (m_bUpload && m_bUploadEnabled && !m_strInspectionFile.empty())
        {
            ShowStatus("Uploading inspection....");
            // The upload goes to the new address, since the camera has just been moved there. A
            // failed upload does not undo the settings.
            const bool bDone = m_upload && m_upload(wanted.strAddress.c_str(), kInspectionSlot,
                                                    m_strInspectionFile.c_str()) != 0;
            ShowStatus(bDone ? "Inspection uploaded successfully." : "Failed to upload inspection.");
        }
    }
    // Runs after a refusal too. Its messages are appended, so the outcome of the step above stays
    // readable.
    LookUp();
    FillCameraList();
    // The fields show where the camera is now, not a fresh suggestion: a
    // second "Set" leaves it there.
    if (bSet)
    {
        // Must come after FillCameraList, which can overwrite these fields through
        // SelectSuggestion.
        m_strIP = wanted.strAddress;
        m_strNetMask = wanted.strNetMask;
        m_strGateway = wanted.strGateway;
    }
}

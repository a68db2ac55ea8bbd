// The "Vision" record of the link's settings document.
#include "CMainFrame.h"
#include "Preferences.h"

#include "CKVRXMLRegistry.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "XMLFile.h"

namespace
{
const char* const VisionRecord = "Vision";
}

int FlipFromRecord(int flip, int version, int cameraKind)
{
    // Records without "Version" were written while the two flip codes were
    // swapped for these kinds.
    if (version == 0 && (cameraKind == 2 || cameraKind == 6))
    {
        if (flip == 1)
            return 2;
        if (flip == 2)
            return 1;
    }
    return flip;
}

void CMainFrame::LoadPreferences()
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return;
    XMLGetSetNode record(doc->GetRecord(VisionRecord));
    if (record.Valid())
    {
        int version = 0;
        record.GetValue("SwapXY", m_bSwapXY);
        record.GetValue("Version", version);
        if (m_pCamera)
        {
            record.GetValue("ImgInvert", m_pCamera->m_bInvert);
            record.GetValue("ImgFlip", m_pCamera->m_nFlip);
            record.GetValue("ImgRotate", m_pCamera->m_nRotation);
            m_pCamera->m_nFlip = FlipFromRecord(m_pCamera->m_nFlip, version, m_pCamera->m_nCameraType);
        }
        record.GetValue("Shutter", m_nShutter);
        record.GetValue("Gain", m_nGain);
        record.GetValue("CameraID", m_strCameraId);
        record.GetValue("CameraType", m_nCameraType);
        record.GetValue("FidFindmethod", m_nFindMethod);
        record.GetValue("Diameter", m_dDiameter);
        record.GetValue("ManualThreshold", m_bManualThreshold);
        record.GetValue("ThresholdVal", m_nThresholdVal);
        record.GetValue("Strobe", m_bStrobe);
        record.GetValue("SWFallBack", m_bSWFallBack);
        record.GetValue("ClipPixelVals", m_bClipPixelVals);
        record.GetValue("MinPixelVal", m_nMinPixelVal);
        record.GetValue("MaxPixelVal", m_nMaxPixelVal);
        record.GetValue("AutoHistogram", m_bAutoHistogram);
        record.GetValue("ShowDigitize", m_bShowDigitize);
        record.GetValue("MaxScanLines", m_nMaxScanLines);
        record.GetValue("FidNumber", m_nFidNumber);
        record.GetValue("ResolutionX", m_dResolutionX);
        record.GetValue("ResolutionY", m_dResolutionY);
        record.GetValue("DifferenceMax", m_dDifferenceMax);
        record.GetValue("IRefCircleCenter", m_nIRefCircleCenter);
        record.GetValue("JRefCircleCenter", m_nJRefCircleCenter);
        record.GetValue("IFidCenter", m_nIFidCenter);
        record.GetValue("JFidCenter", m_nJFidCenter);
    }
    else
    {
        // Versions before the record kept these in the keyed store.
        CKVRXMLRegistry reg;
        if (reg.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) &&
            reg.OpenQuarnexSubKey("Telvane\\" + m_pController->GetProfileName(), CKVRXMLRegistry::AccessRead))
        {
            reg.GetValue("SwapXY", m_bSwapXY);
            if (m_pCamera)
            {
                reg.GetValue("ImgInvert", m_pCamera->m_bInvert);
                reg.GetValue("ImgFlip", m_pCamera->m_nFlip);
                reg.GetValue("ImgRotate", m_pCamera->m_nRotation);
            }
            reg.GetValue("Shutter", m_nShutter);
            reg.GetValue("CameraID", m_strCameraId);
            reg.GetValue("CameraType", m_nCameraType);
            reg.GetValue("FidFindmethod", m_nFindMethod);
            reg.GetValue("Diameter", m_dDiameter);
            reg.GetValue("FidNumber", m_nFidNumber);
            reg.GetValue("ResolutionX", m_dResolutionX);
            reg.GetValue("ResolutionY", m_dResolutionY);
            reg.GetValue("DifferenceMax", m_dDifferenceMax);
            reg.GetValue("IRefCircleCenter", m_nIRefCircleCenter);
            reg.GetValue("JRefCircleCenter", m_nJRefCircleCenter);
        }
        SavePreferences(true);
    }

    // TODO: refresh the exposure and histogram dialogs when they exist.
    if (m_nCameraType != 8)
        m_pUI->ShowToolbarButton(ID_LIGHT_ONOFF, false);
    if (m_bDigitizedView != m_bShowDigitize)
        ToggleDigitizedView();
}

void CMainFrame::SavePreferences(bool flush)
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return;
    if (flush && doc->IsFileChanged())
    {
        // Another program rewrote the file: start from what it holds now, so
        // that only our own record is written over.
        IXMIDocument* fresh = CreateXMI();
        if (!fresh)
            return;
        if (!fresh->Load(doc->GetFileName()))
        {
            LogInfoF("The settings file %s changed and could not be read again (%s); the preferences were not saved.",
                     doc->GetFileName().c_str(), fresh->GetLastError().c_str());
            DestroyXMI(fresh);
            return;
        }
        m_pController->SetSettingsDocument(fresh);
        if (ILinkNotifier* notifier = m_pController->GetNotifier())
            notifier->Notify(LinkNotifySettingsReplaced, 0, fresh);
        DestroyXMI(doc);
        doc = fresh;
    }
    XMLGetSetNode record(doc->GetRecord(VisionRecord, true));
    if (!record.Valid())
        return;
    record.SetValue("Version", 1);
    record.SetValue("SwapXY", m_bSwapXY);
    if (m_pCamera)
    {
        record.SetValue("ImgInvert", m_pCamera->m_bInvert);
        record.SetValue("ImgFlip", m_pCamera->m_nFlip);
        record.SetValue("ImgRotate", m_pCamera->m_nRotation);
    }
    record.SetValue("Shutter", m_nShutter);
    record.SetValue("Gain", m_nGain);
    record.SetValue("CameraID", m_strCameraId);
    record.SetValue("CameraType", m_nCameraType);
    record.SetValue("FidFindmethod", m_nFindMethod);
    record.SetValue("Diameter", m_dDiameter);
    record.SetValue("ManualThreshold", m_bManualThreshold);
    record.SetValue("ThresholdVal", m_nThresholdVal);
    record.SetValue("Strobe", m_bStrobe);
    record.SetValue("SWFallBack", m_bSWFallBack);
    record.SetValue("ClipPixelVals", m_bClipPixelVals);
    record.SetValue("MinPixelVal", m_nMinPixelVal);
    record.SetValue("MaxPixelVal", m_nMaxPixelVal);
    record.SetValue("MaxScanLines", m_nMaxScanLines);
    record.SetValue("AutoHistogram", m_bAutoHistogram);
    record.SetValue("ShowDigitize", m_bShowDigitize);
    record.SetValue("FidNumber", m_nFidNumber);
    record.SetValue("ResolutionX", m_dResolutionX);
    record.SetValue("ResolutionY", m_dResolutionY);
    record.SetValue("DifferenceMax", m_dDifferenceMax);
    record.SetValue("IRefCircleCenter", m_nIRefCircleCenter);
    record.SetValue("JRefCircleCenter", m_nJRefCircleCenter);
    record.SetValue("IFidCenter", m_nIFidCenter);
    record.SetValue("JFidCenter", m_nJFidCenter);
    if (flush && !doc->Save())
        LogInfoF("The preferences could not be written to %s: %s", doc->GetFileName().c_str(),
                 doc->GetLastError().c_str());
}

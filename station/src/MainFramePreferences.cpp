// The main frame's preferences: when the "Vision" record is read, imported
// from the keyed store of earlier versions, and written (Preferences.h walks
// the keys).
#include "CMainFrame.h"
#include "Preferences.h"

#include "CKVRXMLRegistry.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "KVRCameraKinds.h"
#include "KVRText.h"
#include "XMLFile.h"

#include <cstdio>

void CMainFrame::LoadPreferences()
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return;
    CameraPictureOptions picture;
    const bool hasCamera = m_session.PictureOptions(picture);
    XMLGetSetNode record(doc->GetRecord(kVisionRecord));
    if (record.Valid())
    {
        int version = 0;
        record.GetValue("Version", version);
        ReadPreferences(record, m_prefs, hasCamera ? &picture : nullptr);
        if (hasCamera)
        {
            picture.m_nFlip = FlipFromRecord(picture.m_nFlip, version, m_pCamera->m_nCameraType);
            m_session.SetPictureOptions(picture);
        }
    }
    else
    {
        // Versions before the record kept these in the keyed store.
        CKVRXMLRegistry reg;
        if (reg.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) &&
            reg.OpenQuarnexSubKey("Telvane\\" + m_pController->GetProfileName(), CKVRXMLRegistry::AccessRead))
        {
            ReadLegacyPreferences(reg, m_prefs, hasCamera ? &picture : nullptr);
            if (hasCamera)
                m_session.SetPictureOptions(picture);
        }
        SavePreferences(true);
    }

    // The tuning dialogs read the values each time they are shown.
    const CameraKindInfo* kind = m_session.Kind();
    if (!kind || !kind->bLightButton)
        m_pUI->ShowToolbarButton(ID_LIGHT_ONOFF, false);
    if (m_bDigitizedView != m_prefs.m_bShowDigitize)
        ToggleDigitizedView();
    ApplyRecorderSettings();
}

namespace
{
// A lost settings change is told where the operator looks and where a
// service that started the station looks: the status pane and stderr.
bool PreferencesNotSaved(CMainFrame& frame, const std::string& message)
{
    frame.SetStatusText(message, true);
    std::fprintf(stderr, "Telvane4: %s\n", message.c_str());
    return false;
}
} // namespace

bool CMainFrame::SavePreferences(bool flush)
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return true;
    if (flush && doc->IsFileChanged())
    {
        // Another program rewrote the file: start from what it holds now, so
        // that only our own record is written over.
        IXMIDocument* fresh = CreateXMI();
        if (!fresh)
            return PreferencesNotSaved(*this,
                                       "The preferences were not saved: the settings document library is "
                                       "missing.");
        if (!fresh->Load(doc->GetFileName()))
        {
            const std::string message =
                FormatString("The settings file %s changed and could not be read again (%s); the preferences "
                             "were not saved.",
                             doc->GetFileName().c_str(), fresh->GetLastError().c_str());
            DestroyXMI(fresh);
            return PreferencesNotSaved(*this, message);
        }
        m_pController->SetSettingsDocument(fresh);
        if (ILinkNotifier* notifier = m_pController->GetNotifier())
            notifier->Notify(LinkNotifySettingsReplaced, 0, fresh);
        DestroyXMI(doc);
        doc = fresh;
    }
    XMLGetSetNode record(doc->GetRecord(kVisionRecord, true));
    if (!record.Valid())
        return !flush ||
               PreferencesNotSaved(*this, "The preferences were not saved: the settings document " +
                                              doc->GetFileName() + " has no room for the Vision record.");
    CameraPictureOptions picture;
    const bool hasCamera = m_session.PictureOptions(picture);
    WritePreferences(record, m_prefs, hasCamera ? &picture : nullptr);
    if (flush && !doc->Save())
        return PreferencesNotSaved(*this,
                                   FormatString("The preferences could not be written to %s: %s",
                                                doc->GetFileName().c_str(), doc->GetLastError().c_str()));
    return true;
}

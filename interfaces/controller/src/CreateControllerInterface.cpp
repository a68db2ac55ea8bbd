// The library's two exports: building a link from a connection profile, and
// the reconnect request.
#include "CControllerLink.h"
#include "CXCIFile.h"
#include "ErrorReporter.h"
#include "IXMIDocument.h"
#include "KVRFiles.h"

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The comparison ignores case, so "Line1.XCI" counts as well; a name of exactly ".xci" passes too.
bool EndsWithXci(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xci";
}

// Opens the settings document through KVRXMIFile.so beside this library, so
// that the link works (without a document) where that library is missing.
IXMIDocument* OpenSettingsDocument(const std::string& path, void (**destroy)(IXMIDocument*))
{
    // dladdr maps the address of this very function back to the file it was loaded from, which
    // gives the library's own folder whatever the current directory of the process is. If that
    // yields no folder, the bare file name is passed on and dlopen uses its normal search path.
    Dl_info info{};
    std::string folder;
    if (dladdr(reinterpret_cast<void*>(&OpenSettingsDocument), &info) && info.dli_fname)
        folder = fs::path(info.dli_fname).parent_path().string();
    std::string library = (folder.empty() ? std::string() : folder + "/") + "KVRXMIFile.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
    {
        LogErrorF("Controller link: no settings document, %s cannot be loaded: %s", library.c_str(), dlerror());
        return nullptr;
    }
    // Both entry points are looked up before anything is created, so a document never exists
    // without the function that can destroy it. The pair must come from the same library, since
    // that library allocates the object.
    auto create = reinterpret_cast<IXMIDocument* (*)()>(dlsym(handle, "CreateXMI"));
    auto destroyFn = reinterpret_cast<void (*)(IXMIDocument*)>(dlsym(handle, "DestroyXMI"));
    if (!create || !destroyFn)
    {
        LogErrorF("Controller link: no settings document, %s lacks CreateXMI or DestroyXMI", library.c_str());
        return nullptr;
    }
    // On a null document *destroy stays untouched, so the caller's initial null remains; a
    // document and its destroy function are handed over together or not at all.
    IXMIDocument* document = create();
    if (!document)
        return nullptr;
    if (!document->Load(path))
    {
        // The document stays usable: a missing file is created by the first
        // save, and one that is not XML is refused by the document's Save.
        if (fs::exists(path))
            LogErrorF("Controller link: settings document %s: %s", path.c_str(), document->GetLastError().c_str());
        else
            LogInfoF("Controller link: settings document %s does not exist yet", path.c_str());
    }
    *destroy = destroyFn;
    return document; // the library stays loaded for the life of the process
}

// Turns the configuration argument into a connection file path, then fills host, port, names and
// settings path from that file. LinkErrNoProfile means the file is not there;
// LinkErrProfileInvalid covers a name that is not accepted, a file that does not load and a bad
// address or port. On an error settings may be partly filled and must not be used.
std::int32_t BuildSettings(const char* configuration, LinkSettings& settings)
{
    // Null and empty both select the profile "Default". A name ending in .xci is taken as a path
    // as it stands; "Line1" becomes Line1.xci in the Connections folder. The slash and dot checks
    // keep a plain name from leading out of that folder.
    std::string name = configuration && *configuration ? configuration : "Default";
    std::string path;
    if (EndsWithXci(name))
        path = name;
    else if (name.find('/') != std::string::npos || name == "." || name == "..")
    {
        LogErrorF("Controller link: \"%s\" is neither a profile name nor the path of a connection file",
                  name.c_str());
        return LinkErrProfileInvalid;
    }
    else
        path = GetApplicationDataPath("Connections") + "/" + name + ".xci";

    // The overload with an error code reports an unreadable path as "not a regular file" instead
    // of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
    {
        LogErrorF("Controller link: connection profile \"%s\" not found (%s)", name.c_str(), path.c_str());
        return LinkErrNoProfile;
    }
    CXCIFile xci;
    if (!xci.Load(path))
        return LinkErrProfileInvalid;
    settings.profileName = xci.GetProfileName();
    settings.host = xci.GetConnectionValue(XCIKeys::IPAddress);
    std::string port = xci.GetConnectionValue(XCIKeys::Port);
    char* end = nullptr;
    long value = std::strtol(port.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so end must point at the terminator:
    // "5000x" is refused although 5000 was parsed. "70000" parses completely but fails the range
    // check, as does an overflowing number, which strtol returns as LONG_MAX. The range check also
    // makes the narrowing to 16 bits below lossless.
    if (settings.host.empty() || port.empty() || *end != '\0' || value < 1 || value > 65535)
    {
        LogErrorF("Controller link: connection file %s needs \"%s\" and a \"%s\" of 1 to 65535 (has \"%s\", \"%s\")",
                  path.c_str(), XCIKeys::IPAddress, XCIKeys::Port, settings.host.c_str(), port.c_str());
        return LinkErrProfileInvalid;
    }
    settings.port = static_cast<std::uint16_t>(value);
    settings.displayName = xci.GetConnectionValue(XCIKeys::DisplayName, settings.profileName);
    // Relative settings paths are resolved against the folder of the connection file, not the
    // current directory. With /etc/kvr/Line1.xci, a value of "../data/a.xmi" gives
    // /etc/data/a.xmi, and no value gives the profile name plus .xmi in /etc/kvr.
    fs::path folder = fs::path(path).parent_path();
    std::string xmi = xci.GetPath(XCIKeys::XMIFile);
    if (xmi.empty())
        settings.settingsPath = (folder / (settings.profileName + ".xmi")).string();
    else if (fs::path(xmi).is_relative())
        settings.settingsPath = (folder / xmi).lexically_normal().string();
    else
        settings.settingsPath = xmi;
    return LinkOK;
}

} // namespace

// Works in a fixed order: check arguments, read the profile, build the link, attach the document,
// start the link. *link is set only once Start has succeeded. onAux and onText may be null here
// and are passed on unchecked; onMessage is required.
extern "C" std::int32_t CreateControllerInterface(const char* configuration, std::int32_t clientKind,
                                                  std::int32_t flags, ControllerMessageFn onMessage,
                                                  ControllerAuxFn onAux, ControllerTextFn onText,
                                                  IControllerLink** link, std::intptr_t context,
                                                  std::int32_t applicationId, std::int32_t maxTextLength,
                                                  std::int32_t reserved1, std::int32_t reserved2,
                                                  std::int32_t reserved3)
{
    // Exceptions must not cross the extern "C" boundary into the caller, so everything that throws
    // ends up as LinkErrResources.
    try
    {
        // When this check fails *link is not written, because link itself may be the null
        // argument. After it, every error return leaves *link null.
        if (!link || !onMessage || flags != 0 || reserved1 != 0 || reserved2 != 0 || reserved3 != 0 ||
            maxTextLength < 0)
        {
            LogError("Controller link: CreateControllerInterface called with invalid arguments");
            return LinkErrArguments;
        }
        *link = nullptr;
        if (clientKind != 6)
        {
            LogErrorF("Controller link: client kind %d is not supported (6 = vision station)", clientKind);
            return LinkErrClientKind;
        }
        LinkSettings settings;
        std::int32_t rc = BuildSettings(configuration, settings);
        if (rc != LinkOK)
            return rc;
        settings.clientKind = clientKind;
        settings.applicationId = applicationId;
        // Zero asks for the default of 8192; negative values were refused above, so the cast
        // cannot wrap.
        settings.maxTextLength = maxTextLength > 0 ? static_cast<std::uint32_t>(maxTextLength) : 8192u;
        settings.onMessage = onMessage;
        settings.onAux = onAux;
        settings.onText = onText;
        settings.context = context;

        // Copied first because settings is moved into the link on the next line and its strings
        // cannot be relied on afterwards.
        std::string xmiPath = settings.settingsPath;
        auto result = std::make_unique<CControllerLink>(std::move(settings));
        void (*destroy)(IXMIDocument*) = nullptr;
        IXMIDocument* document = OpenSettingsDocument(xmiPath, &destroy);
        // document may be null here; the link is then started without one. Attaching comes before
        // Start so that the link is complete when its thread begins.
        result->AttachDocument(document, destroy);
        std::string error;
        // On failure the unique_ptr still owns the link and destroys it on return; release()
        // passes ownership to the caller only on success.
        if (!result->Start(error))
        {
            LogErrorF("Controller link: %s", error.c_str());
            return LinkErrResources;
        }
        *link = result.release();
        return LinkOK;
    }
    catch (...)
    {
        LogError("Unknown exception");
        return LinkErrResources;
    }
}

// Returns 1 for null or for an IControllerLink that is not a CControllerLink, as dynamic_cast
// gives null for both. 0 means only that the request was handed to the link's core, not that a new
// connection is up.
extern "C" std::int32_t ReconnectToTavi(IControllerLink* link)
{
    auto* ours = dynamic_cast<CControllerLink*>(link);
    if (!ours)
        return 1;
    ours->Reconnect();
    return 0;
}

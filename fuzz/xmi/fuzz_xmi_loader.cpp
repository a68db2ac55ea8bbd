// Loads the input as a settings file (through a memory file, so the real
// read path runs), then merges it as "their" file and as "our" document
// against a fixed record set, the way Save and Reload do.
#include "IXMIDocument.h"
#include "XMIFileIO.h"
#include "XMIMerge.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char* kFixed = R"(<KVR_XMI Units="1"><KVR_Document Name="Machine" Axis="Y"/>)"
                     R"(<KVR_Document Name="Vision" Version="1" Diameter="0.5"/><!-- c -->)"
                     R"(<KVR_Property Name="RASTER_AXIS" Value="Y"/><KVR_Document Name="Vision"/></KVR_XMI>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string content(reinterpret_cast<const char*>(data), size);

    static int fd = memfd_create("xmi-fuzz", 0);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, content.data(), content.size(), 0) != ssize_t(content.size()))
        return 0;
    IXMIDocument* doc = CreateXMI();
    doc->Load("/proc/self/fd/" + std::to_string(fd));
    doc->GetRecord("Vision");
    XMIProperty property;
    doc->GetProperty("RASTER_AXIS", property);
    doc->IsFileChanged();
    DestroyXMI(doc);

    pugi::xml_document theirs, base, ours;
    std::string reason;
    if (!xmi::ParseSettings(content, theirs, reason))
        return 0;
    xmi::ParseSettings(kFixed, base, reason);
    ours.reset(base);
    ours.document_element().find_child_by_attribute("Name", "Vision").append_attribute("Gain") = 5;
    std::vector<std::string> conflicts;
    xmi::MergeInto(ours.document_element(), base.document_element(), theirs.document_element(), &conflicts);
    xmi::SerializeSettings(ours);

    pugi::xml_document mine;
    mine.reset(theirs);
    xmi::MergeInto(mine.document_element(), base.document_element(), base.document_element(), nullptr);
    xmi::MergeInto(mine.document_element(), pugi::xml_node(), theirs.document_element(), nullptr);
    xmi::SerializeSettings(mine);
    return 0;
}

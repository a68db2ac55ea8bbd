// Loads the input as a material library and as a CAM document (through a
// memory file, so the real read path runs) and walks what was read the way
// the raster translator's process look-up does.
#include "CKVRDocument.h"
#include "CMaterialLibrary.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int fd = memfd_create("cam-files-fuzz", 0);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CMaterialLibrary library;
    if (library.Load(path))
        for (int i = 0; i < library.GetMaterials().GetCount(); ++i)
        {
            const CMaterial* m = library.GetMaterials().GetAt(i);
            m->GetProcesses().GetByNumber(0);
            m->GetProcesses().GetByFlags(0x100004);
            for (int k = 0; k < m->GetProcesses().GetCount(); ++k)
                library.GetLinkedProcessText(m->GetName() + ":" + m->GetProcesses().GetAt(k)->GetName());
        }
    CKVRDocument document;
    if (document.Load(path) && document.GetAttributeMappingProvider())
        if (const CAttributeMapping* m = document.GetAttributeMappingProvider()->GetMapping(102, 5))
            m->GetProcessName("Raster *");
    return 0;
}

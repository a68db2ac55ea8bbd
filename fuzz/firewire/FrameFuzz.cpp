// FireWire frames through the fake camera: whatever the bus hands back
// (any size, any claimed width and height, frames missing), in either mode,
// with any rotation, mirror and inversion, through the plug-in's operations
// in the order the input gives. A frame the plug-in delivers is exactly its
// mode's size and reads only bytes the bus gave.
#include "CKVRCamera.h"
#include "FakeDc1394.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// Hands out the input's frames in turn, as the bus would.
class CFuzzBus : public FakeDc1394
{
public:
    CFuzzBus(std::shared_ptr<FakeIidcCamera> p, std::vector<std::vector<std::uint8_t>>& frames,
             std::vector<std::uint32_t>& sizes)
        : FakeDc1394(std::move(p)), m_frames(frames), m_sizes(sizes)
    {
    }
    std::int32_t Dequeue(Dc1394Frame& f) override
    {
        f = {};
        if (m_nNext >= m_frames.size())
            return m_nNext++ % 2 == 0 ? 0 : -1; // none yet, or a failure
        const std::vector<std::uint8_t>& frame = m_frames[m_nNext];
        f.pImage = frame.empty() ? nullptr : frame.data();
        f.nBytes = frame.size();
        f.nWidth = m_sizes[2 * m_nNext];
        f.nHeight = m_sizes[2 * m_nNext + 1];
        ++m_nNext;
        return 0;
    }

private:
    std::vector<std::vector<std::uint8_t>>& m_frames;
    std::vector<std::uint32_t>& m_sizes;
    std::size_t m_nNext = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || size > (1u << 22))
        return 0;
    const std::uint8_t ops = data[0], geometry = data[1];
    const std::size_t nFrames = 1 + data[2] % 4;
    data += 3;
    size -= 3;
    // Each frame: its claimed width and height (16 bits each), its length as
    // a share of the mode's size, then its bytes (repeated from the input).
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint32_t> sizes;
    for (std::size_t k = 0; k < nFrames && size >= 5; ++k)
    {
        sizes.push_back(std::uint32_t(data[0] | data[1] << 8));
        sizes.push_back(std::uint32_t(data[2] | data[3] << 8));
        const std::size_t nBytes = std::size_t(data[4]) * 1024u * 768u / 200u;
        data += 5;
        size -= 5;
        std::vector<std::uint8_t> frame(nBytes);
        for (std::size_t i = 0; i < nBytes; ++i)
            frame[i] = size > 0 ? data[i % size] : std::uint8_t(i);
        frames.push_back(std::move(frame));
    }
    auto fake = std::make_shared<FakeIidcCamera>();
    CKVRCamera camera(std::make_unique<C1394Camera>(std::make_unique<CFuzzBus>(fake, frames, sizes)), 0);
    camera.m_nRotation = 90 * (geometry & 3);
    camera.m_nFlip = (geometry >> 2) % 3;
    camera.m_bInvert = (geometry >> 4) & 1;
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    std::string error;
    for (int step = 0; step < 4; ++step)
    {
        switch ((ops >> (2 * step)) & 3)
        {
        case 0:
            camera.Open(step % 2 == 0 ? ModePreview : ModeFull, nullptr, &error);
            break;
        case 1:
        case 2:
            if (camera.CaptureFrame(&w, &h, &p, &error) == 0)
            {
                const std::int64_t n = std::int64_t(camera.m_nWidth) * camera.m_nHeight;
                if (std::int64_t(w) * h != n || p == nullptr)
                    std::abort();
                volatile std::uint8_t last = p[n - 1];
                (void)last;
            }
            break;
        default:
            camera.Close(&error);
            break;
        }
    }
    delete[] p;
    return 0;
}

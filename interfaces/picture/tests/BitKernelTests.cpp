// The kernels that hand binary pictures on as one bit per pixel, fast paths
// against their references on random pictures of awkward sizes (word and
// vector edges, padded rows).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "CEntityPict.h"
#include "Avx2Param.h"
#include "PictKernels.h"

using kvrpict::View;

namespace
{
struct Picture
{
    std::vector<std::uint8_t> data;
    View view;
    Picture(std::int32_t w, std::int32_t h, std::int32_t pad) : data(std::size_t(w + pad) * std::size_t(h), 7)
    {
        view = View{data.data(), w, h, w + pad};
    }
};

std::size_t WordsOf(std::int32_t w, std::int32_t h)
{
    return std::size_t((w + 63) / 64) * std::size_t(h);
}

const std::int32_t kSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {63, 5}, {64, 7}, {65, 4}, {128, 3}, {129, 17}, {300, 40}};

class BitKernels : public Avx2Param
{
};
} // namespace

TEST_P(BitKernels, ThresholdWithObjectBits)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> grey(0, 255);
    for (const auto& s : kSizes)
        for (const std::int32_t pad : {0, 3})
        {
            Picture src(s[0], s[1], pad);
            for (auto& p : src.data)
                p = std::uint8_t(grey(rng));
            for (const int t : {0, 1, 128, 255})
            {
                Picture ref(s[0], s[1], 5 - pad), fast = ref;
                fast.view.p = fast.data.data();
                // Words start dirty: every bit must be written, those past the width as 0.
                std::vector<std::uint64_t> refBits(WordsOf(s[0], s[1]), ~0ull), fastBits = refBits;
                const std::int64_t nRef = kvrpict::ThresholdMaskRef(src.view, ref.view, std::uint8_t(t), refBits.data());
                const std::int64_t nFast =
                    kvrpict::ThresholdMaskFast(src.view, fast.view, std::uint8_t(t), fastBits.data());
                EXPECT_EQ(nRef, nFast) << s[0] << "x" << s[1] << " t=" << t;
                EXPECT_EQ(refBits, fastBits) << s[0] << "x" << s[1] << " t=" << t;
                // The pixels as the plain digitizing makes them, the padding untouched.
                EXPECT_EQ(ref.data, fast.data) << s[0] << "x" << s[1] << " t=" << t;
                // With a picture filled in the same pass: mostly of the value
                // already, a stray pixel here and there, its padding untouched.
                Picture fillRef(s[0], s[1], 2);
                for (std::size_t k = 0; k < fillRef.data.size(); ++k)
                    fillRef.data[k] = grey(rng) < 250 ? 255 : std::uint8_t(grey(rng));
                Picture fillFast = fillRef;
                fillFast.view.p = fillFast.data.data();
                EXPECT_EQ(kvrpict::ThresholdMaskRef(src.view, ref.view, std::uint8_t(t), refBits.data(), &fillRef.view, 255),
                          kvrpict::ThresholdMaskFast(src.view, fast.view, std::uint8_t(t), fastBits.data(),
                                                     &fillFast.view, 255));
                EXPECT_EQ(refBits, fastBits);
                EXPECT_EQ(ref.data, fast.data);
                EXPECT_EQ(fillRef.data, fillFast.data) << s[0] << "x" << s[1] << " t=" << t;
            }
            // In place.
            Picture copy = src, inPlace = src;
            inPlace.view.p = inPlace.data.data();
            copy.view.p = copy.data.data();
            std::vector<std::uint64_t> bits(WordsOf(s[0], s[1])), refBits = bits;
            kvrpict::ThresholdMaskFast(inPlace.view, inPlace.view, 100, bits.data());
            kvrpict::ThresholdMaskRef(src.view, copy.view, 100, refBits.data());
            EXPECT_EQ(inPlace.data, copy.data);
            EXPECT_EQ(bits, refBits);
        }
}

TEST_P(BitKernels, ErosionOfObjectBits)
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::int32_t runs[][2] = {{1, 1}, {2, 2}, {3, 1}, {1, 4}, {5, 3}, {17, 17}, {2, 9}, {300, 2}, {4, 300}};
    for (const auto& s : kSizes)
        for (const double dark : {0.3, 0.8, 0.97, 1.0, -1.0})
        {
            std::vector<std::uint64_t> objects(WordsOf(s[0], s[1]));
            const std::size_t nw = std::size_t((s[0] + 63) / 64);
            // dark < 0: bands of dense rows between empty ones, which the
            // erosion takes a band at a time.
            for (std::int32_t i = 0; i < s[1]; ++i)
                for (std::int32_t j = 0; j < s[0]; ++j)
                    if (dark < 0 ? i % 11 < 6 && u(rng) < 0.95 : u(rng) < dark)
                        objects[nw * std::size_t(i) + std::size_t(j / 64)] |= std::uint64_t(1) << (j % 64);
            for (const auto& r : runs)
            {
                std::vector<std::uint64_t> ref(objects.size(), ~0ull), fast(objects.size(), ~0ull);
                kvrpict::ErodeMaskRef(objects.data(), s[0], s[1], r[0], r[1], ref.data());
                kvrpict::ErodeMaskFast(objects.data(), s[0], s[1], r[0], r[1], fast.data());
                EXPECT_EQ(ref, fast) << s[0] << "x" << s[1] << " dark " << dark << " runs " << r[0] << "," << r[1];
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, BitKernels, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Avx2" : "Sse2"; });

// The picture's own calls: the bits of CopyThresholded are those of its
// digitized pixels, and the bit erosion keeps what ErodeByCrossHair keeps.
TEST(PictureBits, DigitizeAndErodeAgreeWithThePixels)
{
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> grey(0, 255);
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, 131, 47, 100.0, 100.0, nullptr, nullptr);
    for (std::int64_t k = 0; k < 131 * 47; ++k)
        frame.m_pPixels[k] = std::uint8_t(grey(rng) < 200 ? 20 : 230);
    CEntityPict digitized, plain;
    std::vector<std::uint64_t> objects, kept;
    const std::int64_t count = digitized.CopyThresholded(frame, 128, objects);
    ASSERT_TRUE(plain.CopyThresholded(frame, 128));
    ASSERT_EQ(std::vector<std::uint8_t>(digitized.m_pPixels, digitized.m_pPixels + 131 * 47),
              std::vector<std::uint8_t>(plain.m_pPixels, plain.m_pPixels + 131 * 47));
    EXPECT_EQ(count, plain.GetPixelValCount(0));
    ASSERT_TRUE(CEntityPict::ErodeByCrossHair(objects, 131, 47, 5, 3, kept));
    plain.ErodeByCrossHair(5, 3, 0, 255);
    for (std::int32_t i = 0; i < 47; ++i)
        for (std::int32_t j = 0; j < 131; ++j)
            ASSERT_EQ((kept[std::size_t(i) * 3 + std::size_t(j / 64)] >> (j % 64)) & 1, plain.GetAt(i, j) == 0 ? 1u : 0u)
                << i << "," << j;
    // All covered, with the other's size and description; made apart or in
    // the digitizing's pass, into a picture of another size or of this one.
    CEntityPict filled, alongFresh, alongSized = frame;
    ASSERT_TRUE(filled.CopyFilled(digitized, 255));
    EXPECT_EQ(filled.m_nWidth, 131);
    EXPECT_EQ(filled.m_nHeight, 47);
    EXPECT_EQ(filled.m_dResolutionX, 100.0);
    EXPECT_EQ(filled.GetPixelValCount(255), 131 * 47);
    for (CEntityPict* along : {&alongFresh, &alongSized})
    {
        alongSized.m_dResolutionX = 7.0;
        EXPECT_EQ(digitized.CopyThresholded(frame, 128, objects, along, 255), count);
        EXPECT_EQ(along->m_nWidth, 131);
        EXPECT_EQ(along->m_nHeight, 47);
        EXPECT_EQ(along->m_dResolutionX, 100.0);
        EXPECT_EQ(along->GetPixelValCount(255), 131 * 47);
    }
    // An empty source leaves an empty picture and no bits.
    EXPECT_EQ(digitized.CopyThresholded(CEntityPict(), 128, objects), 0);
    EXPECT_TRUE(digitized.IsEmpty());
    EXPECT_TRUE(objects.empty());
}

TEST_P(BitKernels, FillWritesOnlyWhatDiffers)
{
    std::mt19937 rng(14);
    for (const std::int64_t count : {1, 63, 64, 65, 200, 4099})
    {
        // Blocks already of the value, others with a stray byte anywhere.
        std::vector<std::uint8_t> ref(std::size_t(count), 255);
        for (std::int64_t k = 0; k < count; k += 1 + std::int64_t(rng() % 90))
            ref[std::size_t(k)] = std::uint8_t(rng());
        std::vector<std::uint8_t> fast = ref;
        kvrpict::FillRef(ref.data(), count, 255);
        kvrpict::FillFast(fast.data(), count, 255);
        EXPECT_EQ(ref, fast) << count;
    }
}

/*
 * Feeds a hand-built bitmap to the DIB class, then checks pixel order, scaling and the refusal of
 * bad input.
 */
#include "CDIBSectionLite.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <vector>

TEST(DIBSection, StretchDrawsABottomUpGreyBitmapScaled)
{
    // 2 x 2, 8 bits with a grey colour table; stored bottom row first.
    std::vector<std::uint8_t> mem(sizeof(BITMAPINFOHEADER) + 256 * 4);
    auto* info = reinterpret_cast<BITMAPINFO*>(mem.data());
    info->bmiHeader = BITMAPINFOHEADER{40, 2, 2, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    // The colour table follows the 40-byte header, four bytes per entry; index i becomes grey i.
    for (int i = 0; i < 256; ++i)
        mem[40 + 4 * i] = mem[41 + 4 * i] = mem[42 + 4 * i] = std::uint8_t(i);
    const std::uint8_t bits[8] = {10, 20, 0, 0, 30, 40, 0, 0}; // rows padded to 4 bytes
    CDIBSectionLite dib;
    ASSERT_TRUE(dib.SetBitmap(info, bits)) << dib.LastError();
    EXPECT_EQ(dib.GetWidth(), 2);
    EXPECT_EQ(qRed(dib.Image().pixel(0, 0)), 30); // top row is the last stored
    EXPECT_EQ(qRed(dib.Image().pixel(1, 1)), 20);

    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter p(&target);
    EXPECT_TRUE(dib.Stretch(&p, 0, 0, 4, 4, 0, 0, 2, 2));
    p.end();
    // Doubling the size turns each source pixel into a 2 x 2 block, so opposite corners show 30
    // and 20.
    EXPECT_EQ(qRed(target.pixel(0, 0)), 30);
    EXPECT_EQ(qRed(target.pixel(3, 3)), 20);

    // No bitmap has 12 bits per pixel; the refusal also drops the earlier image.
    info->bmiHeader.biBitCount = 12;
    EXPECT_FALSE(dib.SetBitmap(info, bits));
    EXPECT_FALSE(dib.IsValid());
    EXPECT_FALSE(dib.SetBitmap(nullptr, bits));
}

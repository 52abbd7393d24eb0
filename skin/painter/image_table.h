// Every image of the skin: its resource id, its size and the function that
// draws it. To add an image, add one entry to the table in image_table.cpp
// (and its id to skin/skin_ids.h); the build draws it into ":/skin/ID.png".
#pragma once

#include <QImage>
#include <QSize>
#include <span>

namespace cv::skin_paint {

struct ImageEntry {
    int id;
    QSize size;
    // Draws the whole image. A cursor stores its hot spot as the image text
    // "HotSpot" = "x,y".
    QImage (*draw)(const QSize& size);
};

std::span<const ImageEntry> ImageTable();

}  // namespace cv::skin_paint

#pragma once
#include <QImage>
#include <memory>

// A loaded picture; shared, so a cached one stays the same object for every caller.
class Picture {
public:
    explicit Picture(QImage image) : Image(std::move(image)) {}
    int Width() const { return Image.width(); }
    int Height() const { return Image.height(); }
    const QImage Image;
};
using PicturePtr = std::shared_ptr<Picture>;

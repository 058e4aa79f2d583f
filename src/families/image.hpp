#pragma once
// The image a page made (from RGBA bytes, encoded bytes or a file), as other
// families take it for icons.
#include "bridge/resources.hpp"
#include "platform/shell.hpp"

namespace zv::families {

struct ImageResource final : bridge::Resource {
    explicit ImageResource(platform::RgbaImage i) : image(std::move(i)) {}
    const platform::RgbaImage image;
};

}  // namespace zv::families

// The installer's pictures as PNG bytes compiled into the program (generated from pictures/*.png).
#ifndef QZ_INSTALLER_PICTURES_EMBEDDEDPICTURES_H
#define QZ_INSTALLER_PICTURES_EMBEDDEDPICTURES_H

#include <cstddef>

namespace qz::installer {

struct EmbeddedPicture {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The PNG of bitmap `number`; empty (null data, size 0) for a number the program does not carry.
EmbeddedPicture FindEmbeddedPicture(int number);

}  // namespace qz::installer

#endif

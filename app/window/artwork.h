// The program's own pictures, drawn in code so that no image file has to
// travel with the executable.
#pragma once

#include <QImage>

namespace window {

inline constexpr int kProgramIconSize = 64;
inline constexpr int kToolbarImageSize = 32;
inline constexpr int kToolbarImageCount = 5;

// A stack of two photographs with an arrow between them: converting pictures.
// Drawn for 64 x 64; another `size` is the same drawing scaled (the desktop's
// larger icon).
QImage ProgramIcon(int size = kProgramIconSize);

// The toolbar's images in button order: 0 a folder bearing a small picture,
// 1 a folder bearing a green plus, 2 a red cross, 3 a grey waste bin,
// 4 a blue disc bearing a play sign. Transparent outside the drawing.
QImage ToolbarImage(int index);

}  // namespace window

// Writes the program's icon as a PNG for the desktop entry.
#include <cstdio>

#include "app/window/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imgbatch-icon OUTPUT.png\n");
        return 2;
    }
    return window::ProgramIcon().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}

// Prints the static font faces that the design system's text styles need, one
// a line, for the font build step (app/design/fonts/make_fonts.py).
#include <cstdio>

#include "app/design/zds_font_face.h"

int main() {
  for (const auto& face : zelvane::ZdsFontFace::plan()) std::printf("%s\n", face.planLine().toUtf8().constData());
  return 0;
}

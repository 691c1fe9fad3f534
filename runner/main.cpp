// The program Zelvane. Until the application root exists the app's C++ side
// is empty and its QML entry shows the brand's name.
#include "runner/zelvane_program.h"

int main(int argc, char** argv) { return zelvane::RunZelvane(argc, argv, {}); }

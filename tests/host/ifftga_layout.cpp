// The layout check compiled as C++.
#include "ifftga_layout.c"

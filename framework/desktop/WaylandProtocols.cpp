// The interface descriptions of the Wayland protocols that wayland-scanner wrote in C, compiled as C++. Their
// declarations come first: that gives the definitions C names and keeps them visible to the linker (a const
// definition alone would be local to this file in C++).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes" // the hidden visibility asked for after the declaration
#endif
#include "primary-selection-client.h"
#include "primary-selection-protocol.c"

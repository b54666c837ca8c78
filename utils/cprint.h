// Colour print to standard output: texts carry ANSI colour escapes, which
// become console colours when colour is asked for and are dropped otherwise.
#pragma once

// Recognised escapes: ESC "[0;31m" red, "[0;32m" green, "[0;33m" yellow,
// "[0;34m" cyan, "[1;34m" bright cyan, "[0;35m" magenta, "[0m" the colours
// found at entry. Any other escape is dropped without effect.
void orvoutils_cprint(int colour, const char* text);
void orvoutils_cprintf(int colour, const char* format, ...) __attribute__((format(printf, 2, 3)));

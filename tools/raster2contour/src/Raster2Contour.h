#pragma once
#include <ostream>
#include <string>
#include <vector>

// The whole program: arguments without the program name; what it prints
// goes to out, errors to err. Gives the exit code (0 done, 1 usage,
// 2 a file could not be read, 3 the translation failed, 4 the SVG or DXF
// could not be written).
int RunRaster2Contour(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

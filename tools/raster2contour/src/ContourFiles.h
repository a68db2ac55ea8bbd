#pragma once
// The loops of a picture's ink as the files a CAM user opens: SVG for
// Inkscape, browsers and rsvg-convert, DXF for a cutter's CAM import.
#include "InkLoops.h"

#include <string>

// One <path> per outer loop holding its holes, filled with the even-odd
// rule, in pixel coordinates; the document is the picture's size in its
// unit (unit "mm" or "in", resolution in dots per that unit).
std::string LoopsToSvg(const InkLoops& loops, double resolutionX, double resolutionY, const char* unit);
// A DXF (AutoCAD 2000) drawing: one closed LWPOLYLINE per loop, outer loops
// on layer "OUTLINE" and holes on layer "HOLES" each after its outer loop, in
// millimetres or inches ($INSUNITS 4 or 1), y up from the picture's bottom.
std::string LoopsToDxf(const InkLoops& loops, double resolutionX, double resolutionY, bool millimetres);

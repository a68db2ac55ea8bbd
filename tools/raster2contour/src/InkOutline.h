#pragma once
// The outline of a picture's ink: the edges between pixels of ink >= 128
// and the others (or the border), joined into straight runs, in the
// picture's resolution unit with y up (row 0 at the top).
#include "CEntityLine.h"
#include "CEntityPict.h"

#include <vector>

std::vector<CEntityLine> InkOutline(const CEntityPict& picture);

#pragma once
#include "CEntityPict.h"

// Clips a picture's grey values into min..max (unchanged for 0..255).
void ClipPicture(CEntityPict& picture, int min, int max);

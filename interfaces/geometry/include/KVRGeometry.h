#pragma once
// Everything of the geometry half of KVRContourLibrary.so.
#include "CContourCAM.h"
#include "CContourCAMExtraData.h"
#include "CContourList.h"
#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityGeometric.h"
#include "CEntityLine.h"
#include "CExecutionStates.h"
#include "IOutput.h"

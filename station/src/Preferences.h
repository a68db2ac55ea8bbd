#pragma once
// The flip code of a "Vision" record as the camera takes it: records without
// "Version" (read as 0) have codes 1 and 2 exchanged for camera kinds 2 and 6.
int FlipFromRecord(int flip, int version, int cameraKind);

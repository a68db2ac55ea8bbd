#pragma once
// The test camera plug-in KVRCamera_Test.so: a camera plug-in for the test
// suite that serves drawn scenes or image files, records every call, and can
// pose as any camera kind (5 to 8 included, whose plug-ins are not part of
// the system) so that the station's kind-specific paths can be exercised.
//
// Besides CreateCamera and ConfigureCamera it exports the functions below.
// Its settings live in the library: configure it through the handle the test
// holds (dlopen of the same file gives the same library), or, for a station
// started as a process, through the environment: KVR_TESTCAM holds settings
// text, KVR_TESTCAM_FILE names a file of it; both are read when the library
// is loaded.
//
// Settings text: "key=value" items separated by ';' or new lines. Shape,
// shadow and fail/throw items add to what is there; "reset" restores the
// defaults. Numbers are decimal; lists are comma-separated.
//
//   kind=N            camera kind reported by cameras created afterwards (1..8; default 5)
//   name=TEXT         m_strName after Open (default "Test Camera"; empty: the identifier given to Open)
//   require_id=0|1    Open with a null or empty identifier returns 6
//   shutter=N         the exposure the device reports (0: it reports none)
//   preview=W,H       ModePreview frames resampled to W x H (0,0: both modes alike, the default)
//   claim=W,H         m_nWidth x m_nHeight at Open, whatever the frames are (a camera that misreports)
//   zero_size=0|1     CaptureFrame succeeds with a 0 x 0 frame
//   order=rfi         order of the transformation steps: r rotate, f mirror, i invert
//   flipmap=yx        picture operation for flip 1 and 2 (yx: 1 top-bottom, 2 left-right; xy: the other way)
//   reopen=always|mode|keep   Open while open: close and open again (default), only in another mode,
//                     or keep the camera as it is (result 0); for cameras created afterwards
//   file=PATH         serve this PGM or PNG image file
//   raw=PATH,W,H      serve a raw 8-bit file of W x H
//   scene             serve the drawn scene (the default)
//   width=, height=, background=, noise=, seed=          the drawn scene
//   gradient=DX,DY    glare=X,Y,RADIUS,AMOUNT    shadow=X0,Y0,X1,Y1,DELTA
//   circle=X,Y,D[,GREY]   ring=X,Y,OUTER,INNER[,GREY]   cross=X,Y,LEN,THICK[,GREY]
//   ell=X,Y,LEN,THICK[,GREY]   rect=X,Y,W,H[,GREY]   clear_shapes
//   noise_per_frame=0|1   new noise for every capture
//   fail=OP[,COUNT[,CODE]]    the next COUNT calls of OP fail with CODE (default 1, 1)
//   throw=OP[,COUNT]          the next COUNT calls of OP meet an exception inside
//   escape=0|1                let those exceptions leave the plug-in (a broken plug-in)
//   error_text=TEXT           what a failing call appends to the error text (default "Test camera failure.")
//   autofocus=N               result of Control 1 (default 0)
//   inspect=N[,TEXT]          result of Control 2 for kinds with in-camera blobs (default 1); TEXT goes to the caller's text on 0
//   find=X,Y,SIZE | find=none Control 5 and 6 for kinds that find in the camera (default: the first circle or ring of the scene)
//   configure=N[,CHANGED]     ConfigureCamera's result and whether it reports a change
//   log_file=PATH             also append every call-log line to this file
//
// OP is one of CreateCamera, Open, Close, IsConnected, SetShutter, ReadShutter,
// CaptureFrame, Control, ConfigureCamera.
//
// Call log: one line per call, in call order, each ending with "\n":
//   CreateCamera kind=8
//   Open mode=2 id="Cutter" -> 0 size=640x480 shutter=100
//   SetShutter value=120 -> 0 shutter=120
//   ReadShutter -> 120
//   CaptureFrame in=0x0 buffer=null -> 0 out=480x640 buffer=new
//   Control code=3 param=5 param2=0 -> 0
//   Close -> 0
//   ConfigureCamera profile="Cutter" id="" reserved=0 -> 0 changed=1
//   Destroy
// A call that threw ends with "-> exception".
#include "IKVRCamera.h"

#include <cstdint>

// 0 when every item was understood; otherwise 1 and the reason in szError
// (items before the bad one are applied).
KVR_CAMERA_EXPORT std::int32_t TestCamera_Configure(const char* szSettings, char* szError, std::int32_t nErrorSize);
// The call log so far; valid until the next TestCamera_GetCallLog.
KVR_CAMERA_EXPORT const char* TestCamera_GetCallLog();
KVR_CAMERA_EXPORT void TestCamera_ClearCallLog();
// Default settings, empty log.
KVR_CAMERA_EXPORT void TestCamera_Reset();

using TestCameraConfigureFunc = std::int32_t (*)(const char*, char*, std::int32_t);
using TestCameraGetCallLogFunc = const char* (*)();
using TestCameraClearCallLogFunc = void (*)();
using TestCameraResetFunc = void (*)();

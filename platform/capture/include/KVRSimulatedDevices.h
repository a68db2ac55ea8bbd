#pragma once
// Simulated video sources: videotestsrc presented as capture devices by a
// device provider of our own, so that enumeration by display name, the
// pipeline and device removal run exactly as with a real camera. Used for
// commissioning without a camera and by the tests; a plug-in switches them on
// only when its setting names them.
//
// Description of the devices, one after another separated by ';':
//
//     <display name>,<format>:<width>x<height>[,<format>:<width>x<height>...][,pattern=<p>][,fps=<n>][,fault=stall]
//         [,unplug=<file>][,controls=<file>]
//
// format: a raw video format (GRAY8, YUY2, RGB, I420, ...) or MJPG (JPEG
// frames; not mixed with raw ones); pattern: a videotestsrc pattern name
// (default smpte); fps: frames a second (default 30); fault=stall: the device
// never delivers a frame; unplug: the device goes once the file exists and
// comes back, controls at their defaults, when it is gone;
// controls: the proc amp's controls, kept in the file as "name=value" lines.
// Unplugging a device (RemoveSimulatedDevice) also ends the streams of its
// open pipelines with an error, as a driver does.
// Example:
//
//     Test Camera,GRAY8:640x480,YUY2:1280x720,pattern=checkers-8;IPEVO Ziggi,MJPG:1920x1080
#include <string>

namespace kvr_capture
{

// Adds the described devices (after the ones already there). An entry that
// does not parse is refused alone: false, with each refused entry and why,
// and the good entries are added all the same.
bool AddSimulatedDevices(const std::string& strDescription, std::string* pstrError = nullptr);
// Takes the device away as if unplugged; running monitors see it removed.
// False when there is none of that name.
bool RemoveSimulatedDevice(const std::string& strDisplayName);
// Removes them all (monitors see each go).
void ClearSimulatedDevices();

} // namespace kvr_capture

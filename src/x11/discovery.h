// Monitors (XRandR outputs) and application windows: what there is and where it lies.
//
// Stateless. Each function may run on any thread, on a display of the caller's. Protocol errors,
// say of a window that vanishes meanwhile, come out as the failures named here.
#pragma once

#include <string>
#include <vector>

#include "session/records.h"
#include "x11/x11_types.h"

namespace pelora {

// "x11-monitor:<n>" to n, the output's place in XRandR's list, connected or not. strtol's leniency
// holds, and of larger numbers the low 32 bits. Throws "monitor path ...".
void parseMonitorPath(const std::string& path, int& outputIndex);

// Every connected output, in XRandR's order, those without an active CRTC included. Throws
// "x11ListMonitors requires display", "XRandR extension is not available",
// "XRRGetScreenResources failed", "XRRGetOutputInfo failed".
std::vector<MonitorDeviceRecord> x11ListMonitors(X11Display* display);

// The size of a monitor's mode in pixels. Throws parseMonitorPath()'s messages,
// "monitor output index out of range", "monitor output has no active CRTC" and XRandR's failures.
ResolutionRecord x11MonitorResolution(X11Display* display, const std::string& monitorPath);

// The window manager's _NET_CLIENT_LIST in its order, at most 1024, without `skipWindowId` and
// without windows below 1x1. Positions are relative to each window's parent. Titles are UTF-8:
// WM_NAME where its type is STRING, else _NET_WM_NAME, else "Window".
// Throws "x11ListWindows requires display", "XGetWindowProperty(_NET_CLIENT_LIST) failed",
// "XGetWindowAttributes failed for window".
std::vector<WindowDeviceRecord> x11ListWindows(X11Display* display, int skipWindowId);

// A window's geometry relative to its parent; invalid where there is no such window. Throws
// "x11WindowRect requires display".
WindowRectResult x11WindowRect(X11Display* display, int windowId);

// The part of the root window that a monitor recording captures: the whole root where only one
// output is connected, else the output's CRTC. Throws "x11ResolveMonitorCaptureRegion requires
// display", "monitor output ...", "monitor capture region ..." and the failures of XRandR.
CaptureRegion x11ResolveMonitorCaptureRegion(X11Display* display, int outputIndex);

// Throws "monitor capture region ..." unless the rectangle lies inside the root window.
void x11ValidateCaptureRegion(const CaptureRegion& region, int rootWidth, int rootHeight);

// The text of a WM_NAME property of type STRING as UTF-8: Latin-1 is converted, a text that is
// valid UTF-8 already stays as it is.
std::string x11TextToUtf8(const std::string& text);

}  // namespace pelora

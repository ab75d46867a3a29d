// Windows: the SDK headers, plus what MinGW-w64 does not declare, plus our
// file view for a push (FileView.h).
#pragma once

#ifndef _WIN32
#error "platform/win32 builds only for Windows"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>
#include <ksmedia.h>

#include "platform/win32/FileView.h"
#include "platform/win32/KsTopologyInfo.h"

// Framework control bars; this program uses none beyond the core classes.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdlgs.h>

// Framework automation classes; this program uses none beyond the core classes.
#pragma once

#include <afxwin.h>

// Framework date and time controls; this program uses none.
#pragma once

#include <afxwin.h>

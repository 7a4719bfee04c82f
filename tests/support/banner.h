// The banner every run starts with: the title, six blanks, the credit line
// with this build's version, and an empty line.
#pragma once

#include <string>

#include "app/version.h"

inline const std::string BANNER =
    "Varnelt      " VARNELT_VERSION " - makes CONFIG.SYS allow enough open files\n\n";

// The exported interface as the library compiles it. The sources are
// compiled with hidden visibility; every declaration of the public header
// is given default visibility here, and the version script made from
// src/exports.txt then exports exactly the listed names. Sources of the
// library include this header, never vardelmotrix.h directly.
#pragma once

#pragma GCC visibility push(default)
#include "vardelmotrix.h"
#pragma GCC visibility pop

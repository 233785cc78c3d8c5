/*
 * Panics from inside a header so a test can see the reported path.
 */
#pragma once

#include "lib/core/panic.hpp"

inline void panic_in_header() { velmor::panic("from a header"); }

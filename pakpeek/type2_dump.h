// The viewer's steps over a type 2 packet (internal to pakpeek): the dump
// (type2_dump.cpp) and the modes for scripts (check.cpp, json_type2.cpp and
// list.cpp), each with the same context as its type 3 steps.
#pragma once

#include "pakpeek/viewer.h"
#include "type2/packet_read.h"

/// The dump's steps, with a ViewerContext as the context.
extern const Type2WalkSteps kViewerType2Steps;

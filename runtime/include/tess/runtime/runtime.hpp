#pragma once

// Everything of the runtime layer in one include.
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/worker.hpp"
#include "tess/runtime/zone.hpp"

#pragma once
// Everything of the provider container in one include.

#include "tess/state/async_provider.hpp"
#include "tess/state/async_value.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/provider_container.hpp"

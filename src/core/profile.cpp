/*
 * Holds the one set of tick counters, zero at start.
 */
#include "core/profile.h"

profile_counters profile{};

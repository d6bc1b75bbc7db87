/*
 * Defines the two catch-all devices, which differ only in name.
 */
#include "core/null_device.h"

null_device catch_all_r3000("r3000");
null_device catch_all_r5900("r5900");

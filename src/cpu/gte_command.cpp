#include "cpu/gte.h"

void gte_command(uint32_t*, uint32_t*, uint32_t) {}

#include "version.h"

#include "kestrova.h"

int build_number(void) { return F_VER_BUILD; }

int version_change(void) { return VERSION_H_CHANGE; }

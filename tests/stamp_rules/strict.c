#include "strict.h"
#include "sel.h"
/* A header named by a definition of this source alone, with <>. */
#include STRICT_CONFIG

int strict(void) {
  return STRICT_DEFINE * 1000 + SEL_CHANGE * 100 + STRICT_CONFIG_CHANGE * 10 + STRICT_H_CHANGE;
}

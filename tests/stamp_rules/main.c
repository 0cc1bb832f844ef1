#include <stdio.h>

#include "util.h"
#include "version.h"

int deep(void);
int plain(void);
int shared(void);
int gexlib(void);
int iface(void);
int other(void);
int strict(void);
int gen(void);
int objs(void);
int pathlib(void);
int later(void);

#define MAIN_CHANGE 0

/* The build number, then what each way in gave, so that every change shows. */
int main(void) {
  printf("%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", build_number(), deep(), plain(),
         shared(), gexlib(), iface(), other(), util(), UTIL_H_CHANGE, version_change(), APP_DEFINE,
         APP_C_FLAG, MAIN_CHANGE, strict(), gen(), objs(), pathlib(), later());
  return 0;
}

/* Included by the version source only. */
#define VERSION_H_CHANGE 0

int build_number(void);
int version_change(void);

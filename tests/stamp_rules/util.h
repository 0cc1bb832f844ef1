#define UTIL_H_CHANGE 0

int util(void);

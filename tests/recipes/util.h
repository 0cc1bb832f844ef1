#ifndef UTIL_H
#define UTIL_H

int answer(void);

#endif

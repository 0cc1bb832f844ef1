#ifndef GREETING_H
#define GREETING_H

/* The greeting that hello prints after its version. */
const char* greeting(void);

#endif

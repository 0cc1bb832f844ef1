/* Compiles only as strict.c is compiled: with its own definitions, as strict
   C99. */
#if !defined(STRICT_NAME)
#error "strict.c's own definitions are missing"
#endif
#if __STDC_VERSION__ != 199901L || !defined(__STRICT_ANSI__)
#error "strict.c is compiled as strict C99"
#endif

#define STRICT_H_CHANGE 0

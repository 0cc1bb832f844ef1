/* A stand-in for kestrova.h, whose numbers never change: kestrova_stamp lists
   the headers that a program's sources include against it, ahead of the real
   one, so that the header the stamp writes is never one of the stamp's inputs.
   Its macros are those that kestrova writes (tests/stand_in_test.cmake). */
#ifndef _kestrova
#define _kestrova
#if defined(__GNUC__)
__attribute__((unused))
#endif
static char build_info[] = "$Revision: 0.00.0000 $";
#define F_VER_MAJOR 0
#define F_VER_MINOR 0
#define F_VER_REVISION 0
#define F_VER_BUILD 0
#define F_VER_STR "0.00.0000\0"
#define P_VER_MAJOR 0
#define P_VER_MINOR 0
#define P_VER_REVISION 0
#define P_VER_BUILD 0
#define P_VER_STR "0.0\0"
#define VCS_COMMIT ""
#define VCS_COMMIT_SHORT ""
#define VCS_DIRTY 0
#endif

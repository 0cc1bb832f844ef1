#ifndef VERSION_H
#define VERSION_H

/* Prints the program's name and the version it was built with. */
void print_version(const char* program);

#endif

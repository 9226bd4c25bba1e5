/* A shared library that defines nothing a program could look for. */
int qbc_hollow_library_marker;

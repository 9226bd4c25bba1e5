// A shared library with one function of its own and none that the program looks for.
extern "C" int qbc_test_empty_library() { return 0; }

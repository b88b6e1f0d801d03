// The database tests' stand-in modules (a test's handler in place of a
// module of the directory), here for the partners of Setup and Application.
#include "tests/db/test_modules.cpp"

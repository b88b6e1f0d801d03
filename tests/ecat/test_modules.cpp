// The test modules of the database tests (modules of a test in place of
// modules of the directory), built into this group as well.
#include "tests/db/test_modules.cpp"

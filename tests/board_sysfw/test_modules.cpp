// The test modules of the database tests, for the sequences on the board.
#include "tests/db/test_modules.cpp"

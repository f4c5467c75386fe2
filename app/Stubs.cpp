// TEMPORARY empty handlers so that the tree links while the jobs and the
// file choosers are written. Whoever writes the real handler deletes its stub
// here in the same commit.
#include "app/Main.h"


// The font library table, in an object file of its own: the tool links the
// table it was configured with, the tests link a table of their own.
#include "app/UpgradeFiles.h"

const uint8_t ScrambleTable[256] = {
#include "ScrambleTable.inc"
};

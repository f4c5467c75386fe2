// Outside programs, and a plain pause of the calling thread.
//
// A program is started without a shell: its arguments reach it exactly as
// given, whatever spaces, quotes or `$` they hold. It is looked up in the
// tool's own folder first, then in the folders of PATH; never in the current
// folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Blocks the calling thread for this many milliseconds.
void Sleep(uint32_t milliseconds);

// Where programs are looked for, in order: the folder of the running
// executable, then each absolute folder of PATH. Empty, "." and other
// relative PATH entries are left out: they would name the current folder.
std::vector<std::string> ProgramFolders();

// The first executable regular file `name` in ProgramFolders(); "" when
// there is none.
std::string FindProgram(const std::string& name);

// Starts the program `name` (looked up by FindProgram) with these arguments
// and does not wait for it. True once the program has been found and the
// system has begun to run it; false when it is missing or cannot be run.
// The program is started as a grandchild whose parent ends at once, so it
// belongs to init from then on and never lingers as a zombie of the tool.
bool StartProgram(const std::string& name, const std::vector<std::string>& arguments);

// Test seam: while set, StartProgram calls it on the calling thread with the
// program's full path and the arguments just before starting a program it
// has found, so a test can see the state in which the program starts. An
// empty function removes it.
using TProgramStartWatch =
    std::function<void(const std::string& path, const std::vector<std::string>& arguments)>;
void SetProgramStartWatch(TProgramStartWatch watch);

}  // namespace plat

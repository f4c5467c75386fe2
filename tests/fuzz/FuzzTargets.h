// The bodies of the fuzz targets, shared by the libFuzzer executables and by
// the replay of the committed inputs in the test suite. Each takes any bytes,
// drives the tool's own code with them on a main window of its own (the port
// is never opened), and aborts, naming the rule broken, when the tool
// misbehaves.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// The toolkit on its offscreen platform, made once for the process.
void StartToolkit();
// Destroys the window of the targets (before the toolkit goes).
void Release();

// Received bytes through the receive path (WM_PORT_BYTE into the window),
// then the reply check with every expected command (for crashes and reads out
// of bounds; the frame tests judge its answers) and one tick of the font
// and MCU checkers in a state taken from the input, with the sender after an
// accepted reply. Layout: state, checker choice, wait ticks, time-outs,
// page index (2), page count (2), a count for the reply check (2), the
// received bytes.
void ReplyCheck(const uint8_t* data, size_t size);

// The bytes as a *.fot and as a *.pack through the real choosers, checked
// against the outcome table of the loaders. An input that starts with 'R'
// and a 24-bit length makes a file of that length from the rest, repeated.
void FileChoosers(const uint8_t* data, size_t size);

// The bytes as a *.fot through its chooser; then every page that the MCU job
// counts is built and checked against the file, indices past the count too,
// and the job's sender runs over the pages.
void PageBuilder(const uint8_t* data, size_t size);

}  // namespace fuzz
